import QtQuick
import Zanthorvale

// Message bubbles of every kind, one page at a time, for the screenshots.
Item {
    id: gallery

    property string page: "status"
    readonly property bool wide: width > 750
    readonly property date noon: new Date(2024, 2, 1, 12, 5)

    readonly property var pages: ({
        "status": [
            { text: "Привет! Как дела?" },
            { isMe: true, status: 0, text: "Шифруется" },
            { isMe: true, status: 1, text: "Отправляется" },
            { isMe: true, status: 2, text: "Отправлено" },
            { isMe: true, status: 3, text: "Доставлено" },
            { isMe: true, status: 4, text: "Прочитано" },
            { isMe: true, status: 5, text: "Не отправилось" },
            { text: "Исправленный текст", edited: true },
            { isMe: true, status: 4, text: "И моё исправленное", edited: true },
            { status: 4, text: "Чужое прочитанное: без значка" }
        ],
        "text": [
            { isMe: true, status: 4, text: "Да, конечно",
              replyToText: "Ты придёшь завтра на встречу в офисе? Начало в десять утра, не опаздывай" },
            { text: "Отлично", replyToText: "Да, конечно" },
            { text: "Смотри a1.b2/c?d=3 и https://example.com/путь, версия 1.2. Привет..." },
            { isMe: true, status: 3, text: "<b>не жирный</b> <img src=\"x.png\"> &amp; как написано" },
            { text: "Длинное сообщение, которое занимает несколько строк: оно должно переноситься по словам, "
                    + "а пузырь — расти до трёх четвертей окна, но не шире 460 точек. Второе предложение, "
                    + "чтобы строк было больше.\nИ новая строка после перевода." },
            { isMe: true, status: 2, text: "ок" }
        ],
        "media": [
            { messageType: 1, fileId: "f1" },
            { isMe: true, status: 4, messageType: 1, fileId: "f2", text: "Подпись к фото",
              replyToText: "Покажи, что получилось" },
            { messageType: 2, fileId: "f3" },
            { isMe: true, status: 3, messageType: 3, fileId: "f4", fileName: "отчёт.pdf" },
            { messageType: 4, fileId: "f5" },
            { isMe: true, status: 2, messageType: 4, fileId: "f6" },
            { messageType: 5, fileId: "f7" },
            { isMe: true, status: 1, messageType: 5, localFile: "/tmp/voice.m4a" }
        ]
    })

    Column {
        width: gallery.width

        Repeater {
            model: gallery.pages[gallery.page]

            MessageBubble {
                required property var modelData
                required property int index
                objectName: "bubble_" + index
                width: gallery.width
                isWide: gallery.wide
                createdAt: gallery.noon
                text: modelData.text || ""
                isMe: !!modelData.isMe
                status: modelData.status === undefined ? 2 : modelData.status
                editedAt: modelData.edited ? gallery.noon : null
                replyToText: modelData.replyToText || ""
                messageType: modelData.messageType || 0
                fileId: modelData.fileId || ""
                fileName: modelData.fileName || ""
                localFile: modelData.localFile || ""
            }
        }
    }
}

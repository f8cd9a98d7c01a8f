import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// Asks for a message's new text. "Отмена" and "Сохранить" answer after the current frame; a tap
// outside closes it without an answer.
Dialog {
    id: dialog

    property MessageActions actions
    property alias text: field.text
    property bool answered: false

    function openWith(current) {
        answered = false
        field.text = current
        open()
    }
    function answer(accepted) {
        answered = true
        const text = field.text
        close()
        Qt.callLater(() => { if (dialog.actions) dialog.actions.answerEdit(accepted, text) })
    }

    objectName: "editMessageDialog"
    title: "Изменить сообщение"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 48 : 480)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24
    topPadding: 12
    Material.foreground: Theme.onSurface

    onOpened: field.forceActiveFocus()
    onClosed: if (!answered && actions) actions.dismissEdit()

    background: Rectangle {
        radius: 16
        color: Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g, Theme.surfaceTint.b, 0.11))
    }
    header: Label {
        text: dialog.title
        padding: 24
        bottomPadding: 0
        font.pixelSize: 20
        font.bold: true
        color: Theme.onSurface
    }
    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.5)
    }

    // One line growing to five, then scrolling.
    contentItem: ScrollView {
        implicitWidth: 360
        implicitHeight: Math.min(field.implicitHeight, field.topPadding + field.bottomPadding + 5 * metrics.height)
        clip: true

        TextArea {
            id: field
            objectName: "editMessageField"
            placeholderText: "Новый текст сообщения"
            wrapMode: TextArea.Wrap
            textFormat: TextEdit.PlainText
            font.pixelSize: 15
            color: Theme.onSurface
            placeholderTextColor: Theme.onSurfaceVariant
            Material.accent: Theme.primary
        }

        FontMetrics {
            id: metrics
            font: field.font
        }
    }

    footer: DialogButtonBox {
        background: Item {}
        Button {
            objectName: "editCancel"
            text: "Отмена"
            flat: true
            Material.foreground: Theme.primary
            onClicked: dialog.answer(false)
        }
        Button {
            objectName: "editSave"
            text: "Сохранить"
            flat: true
            Material.foreground: Theme.primary
            onClicked: dialog.answer(true)
        }
    }
}

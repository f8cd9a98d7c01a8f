import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanthorvale

// One item of the conversation's list: a loader at either end, or a message with its date
// divider above it, in a swipe-to-reply element around its bubble. The list reuses items, so
// everything here follows the model's roles.
Item {
    id: item

    required property int index
    required property int kind
    required property var messageId
    required property var tempId
    required property string text
    required property date createdAt
    required property bool isMe
    required property int status
    required property var replyToId
    required property string replyToText
    required property var editedAt
    required property int messageType
    required property string fileId
    required property string fileName
    required property var fileSize
    required property string localFile
    required property bool autoDownload
    required property var transferProgress
    required property bool hasReplyTap
    required property string dividerText
    required property string itemKey

    property ChatScreenState chatState: null
    property bool isWide: false

    readonly property bool isMessage: kind === MessageListModel.Message

    objectName: isMessage ? "message_" + itemKey : (kind === MessageListModel.NewerLoader ? "newerLoader" : "olderLoader")
    implicitHeight: isMessage ? column.implicitHeight : loader.implicitHeight
    height: implicitHeight

    ListView.onReused: swipe.offset = 0
    ListView.onPooled: swipe.offset = 0

    // A centred thin ring with 20 above and below.
    Item {
        id: loader
        visible: !item.isMessage
        width: parent.width
        implicitHeight: 20 + ring.height + 20
        BusyIndicator {
            id: ring
            objectName: "loaderRing"
            anchors.centerIn: parent
            width: 28
            height: 28
            Material.accent: Theme.primary
            running: !item.isMessage
        }
    }

    Column {
        id: column
        visible: item.isMessage
        width: parent.width

        Item {
            id: divider
            objectName: "dateDivider"
            visible: item.dividerText !== ""
            width: parent.width
            height: visible ? dividerLabel.implicitHeight + 20 : 0
            Rectangle {
                anchors.centerIn: parent
                width: dividerLabel.implicitWidth + 20
                height: dividerLabel.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.85)
                Label {
                    id: dividerLabel
                    anchors.centerIn: parent
                    text: item.dividerText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: Theme.onSurfaceVariant
                }
            }
        }

        // Swiped from right to left it makes the message the reply target, then slides back.
        Item {
            id: swipe
            objectName: "swipe"
            width: parent.width
            height: bubble.height

            property real offset: 0
            readonly property real threshold: Math.min(width * 0.4, 96)

            ZvIcon {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "reply"
                size: 22
                color: Theme.primary
                opacity: Math.min(1, -swipe.offset / swipe.threshold)
                visible: swipe.offset < 0
            }

            BubbleStandIn {
                id: bubble
                x: swipe.offset
                width: parent.width
                messageId: item.messageId
                tempId: item.tempId
                text: item.text
                createdAt: item.createdAt
                isMe: item.isMe
                status: item.status
                replyToId: item.replyToId
                replyToText: item.replyToText
                editedAt: item.editedAt
                messageType: item.messageType
                fileId: item.fileId
                fileName: item.fileName
                fileSize: item.fileSize
                localFile: item.localFile
                isWide: item.isWide
                autoDownload: item.autoDownload
                transferProgress: item.transferProgress
                hasReplyTap: item.hasReplyTap

                onReplyTapRequested: item.chatState.replyTap(item.index)
                onReplyRequested: item.chatState.replyFromMenu(item.index)
                onForwardRequested: item.chatState.bubbleAction(item.index, ChatScreenState.Forward)
                onOpenMediaRequested: item.chatState.bubbleAction(item.index, ChatScreenState.OpenMedia)
                onEditRequested: item.chatState.bubbleAction(item.index, ChatScreenState.Edit)
                onDeleteRequested: item.chatState.bubbleAction(item.index, ChatScreenState.Delete)
                onDownloadRequested: item.chatState.bubbleAction(item.index, ChatScreenState.Download)
                onEnsureLocalFileRequested: item.chatState.bubbleAction(item.index, ChatScreenState.EnsureLocalFile)
                onStopDownloadRequested: item.chatState.bubbleAction(item.index, ChatScreenState.StopDownload)
                onShowInExplorerRequested: item.chatState.bubbleAction(item.index, ChatScreenState.ShowInExplorer)
                onSaveToDownloadsRequested: item.chatState.bubbleAction(item.index, ChatScreenState.SaveToDownloads)
            }

            DragHandler {
                id: drag
                target: null
                xAxis.enabled: true
                yAxis.enabled: false
                onTranslationChanged: swipe.offset = Math.min(0, translation.x)
                onActiveChanged: {
                    if (active)
                        return
                    if (-swipe.offset >= swipe.threshold)
                        item.chatState.replyWithSwipe(item.index)
                    slideBack.restart()
                }
            }
            NumberAnimation {
                id: slideBack
                target: swipe
                property: "offset"
                to: 0
                duration: 180
                easing.type: Easing.OutCubic
            }
        }
    }

    // Stands in for the message bubble until it comes: the same inputs and callbacks.
    component BubbleStandIn: Item {
        id: standIn

        property var messageId: null
        property var tempId: null
        property string text
        property date createdAt
        property bool isMe
        property int status
        property var replyToId: null
        property string replyToText
        property var editedAt: null
        property int messageType
        property string fileId
        property string fileName
        property var fileSize: null
        property string localFile
        property bool isWide
        property bool autoDownload
        property var transferProgress: null
        property bool hasReplyTap

        signal replyTapRequested()
        signal forwardRequested()
        signal openMediaRequested()
        signal replyRequested()
        signal editRequested()
        signal deleteRequested()
        signal downloadRequested()
        signal ensureLocalFileRequested()
        signal stopDownloadRequested()
        signal showInExplorerRequested()
        signal saveToDownloadsRequested()

        readonly property var placeholders: ["", "[Фото]", "[Видео]", "[Файл]", "[Кружок]", "[Голосовое]"]
        readonly property real maxWidth: Math.min((Window.window ? Window.window.width : 800) * 0.75, 460)

        implicitHeight: card.height + 4
        height: implicitHeight

        Rectangle {
            id: card
            x: standIn.isMe ? standIn.width - width - 8 : 8
            y: 2
            width: Math.min(standIn.maxWidth, Math.max(bodyMetrics.advanceWidth, footer.implicitWidth + 8,
                                                       quote.visible ? quoteMetrics.advanceWidth + 14 : 0) + 26)
            height: content.implicitHeight + 16
            radius: 16
            color: standIn.isMe ? Theme.primaryContainer : Theme.surface
            border.width: standIn.isMe ? 0 : 1
            border.color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.5)

            TextMetrics { id: bodyMetrics; font: body.font; text: body.text }
            TextMetrics { id: quoteMetrics; font: quoteText.font; text: quoteText.text }
            Column {
                id: content
                x: 12
                y: 8
                width: parent.width - 24
                spacing: 4

                Rectangle {
                    id: quote
                    visible: standIn.replyToText !== ""
                    width: parent.width
                    height: visible ? quoteText.implicitHeight + 8 : 0
                    radius: 6
                    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                    Rectangle { width: 3; height: parent.height; radius: 1.5; color: Theme.primary }
                    Label {
                        id: quoteText
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 14
                        text: standIn.replyToText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 13
                        color: Theme.primary
                    }
                    TapHandler {
                        enabled: standIn.hasReplyTap
                        onTapped: standIn.replyTapRequested()
                    }
                }
                Label {
                    id: body
                    width: parent.width
                    text: standIn.text !== "" ? standIn.text : standIn.placeholders[standIn.messageType] || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 15
                    font.italic: standIn.text === ""
                    color: standIn.isMe ? Theme.onPrimaryContainer : Theme.onSurface
                }
                Label {
                    id: footer
                    anchors.right: parent.right
                    text: Qt.formatTime(standIn.createdAt, "HH:mm") + (standIn.editedAt !== null ? " (изменено)" : "")
                          + (standIn.isMe ? ["  ◷", "  ◷", "  ✓", "  ✓✓", "  ✓✓", "  !"][standIn.status] : "")
                    font.pixelSize: 11
                    color: Theme.onSurfaceVariant
                }
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: standIn.replyRequested()
            }
        }
    }
}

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
    required property bool sealed
    required property string dividerText
    required property string itemKey

    property ChatScreenState chatState: null
    property bool isWide: false

    readonly property bool isMessage: kind === MessageListModel.Message
    // A loader row within the view; message rows do not follow the scrolling for it.
    readonly property bool loaderInView: {
        if (isMessage)
            return false
        const view = ListView.view
        return !view || (y + height > view.contentY && y < view.contentY + view.height)
    }

    objectName: isMessage ? "message_" + itemKey : (kind === MessageListModel.NewerLoader ? "newerLoader" : "olderLoader")
    implicitHeight: isMessage ? column.implicitHeight : loader.implicitHeight
    height: implicitHeight

    ListView.onReused: {
        swipe.offset = 0
        // Another message now: its media starts afresh (its size, its fetch, its thumbnail).
        bubble.mediaState.restart()
    }
    ListView.onPooled: swipe.offset = 0

    // A centred thin ring with 20 above and below; made only in a loader row.
    Loader {
        id: loader
        // Inside the loader "item" names the loaded item.
        readonly property bool ringInView: loaderInView
        active: !isMessage
        visible: active
        width: parent.width
        sourceComponent: Item {
            implicitHeight: 20 + ring.height + 20
            BusyIndicator {
                id: ring
                objectName: "loaderRing"
                anchors.centerIn: parent
                width: 28
                height: 28
                Material.accent: Theme.primary
                // Only while it can be seen: a ring kept above the view turns every frame, and the
                // glass panels then blur the list again with it.
                running: loader.ringInView
            }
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

            // Made once the row is first swiped.
            Loader {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                active: false
                visible: swipe.offset < 0
                onVisibleChanged: if (visible) active = true
                sourceComponent: ZvIcon {
                    name: "reply"
                    size: 22
                    color: Theme.primary
                    opacity: Math.min(1, -swipe.offset / swipe.threshold)
                }
            }

            MessageBubble {
                id: bubble
                x: swipe.offset
                width: parent.width
                rowWidth: parent.width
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
                sealed: item.sealed
                mediaTransfers: item.chatState ? item.chatState.media : null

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
                // A message that did not decrypt has nothing to reply to.
                enabled: !item.sealed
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
}

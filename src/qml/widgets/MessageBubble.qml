import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQml.Models
import Zanthorvale

// One message of the conversation: the quoted reply, the media body, the text with its links and
// the footer, in a bubble on the sender's side. The list's delegate gives it the list's width and
// binds the message's fields; everything the user asks for goes out as a signal.
Item {
    id: bubble

    property var messageId: null
    property var tempId: null
    property string text: ""
    property date createdAt
    property bool isMe: false
    // MessageStatus ordinal: encrypting 0, sending 1, sent 2, delivered 3, read 4, failed 5.
    property int status: 2
    property var replyToId: null
    property string replyToText: ""
    property var editedAt: null
    // MessageType ordinal: text 0, image 1, video 2, file 3, videoNote 4, voiceNote 5.
    property int messageType: 0
    property string fileId: ""
    property string fileName: ""
    property var fileSize: null
    property string localFile: ""
    property bool isWide: false
    property bool autoDownload: true
    property var transferProgress: null
    property bool hasReplyTap: false
    // Shown as not decrypted: its menu offers nothing that takes the text for the message's.
    property bool sealed: false
    // The conversation's transfers: their fetchFinished ends this bubble's fetch.
    property var mediaTransfers: null

    // The width that the bubble's largest width follows: the window's.
    property real windowWidth: Window.width
    // The width of the row the bubble stands in, when a list gives it one (0: the window's share only).
    property real rowWidth: 0
    property int longPressInterval: Qt.styleHints.mousePressAndHoldInterval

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

    readonly property alias bubbleState: bubbleState
    readonly property bool edited: editedAt !== null && editedAt !== undefined
    readonly property color background: messageType === 4 ? "transparent"
                                      : !isMe ? "#424242"
                                      : Theme.dark ? Theme.primaryContainer : Theme.primary
    readonly property color footerColor: Qt.rgba(1, 1, 1, 0.7)

    implicitWidth: box.width + 16
    implicitHeight: box.height + 8

    MessageBubbleState {
        id: bubbleState
        text: bubble.text
        isMe: bubble.isMe
        sealed: bubble.sealed
        messageType: bubble.messageType
        fileId: bubble.fileId
        localFile: bubble.localFile
        status: bubble.status
        createdAt: bubble.createdAt
        isWide: bubble.isWide

        onReplyRequested: bubble.replyRequested()
        onForwardRequested: bubble.forwardRequested()
        onEditRequested: bubble.editRequested()
        onDeleteRequested: bubble.deleteRequested()
        onShowInExplorerRequested: bubble.showInExplorerRequested()
        onSaveToDownloadsRequested: bubble.saveToDownloadsRequested()
    }

    BubbleMediaState {
        id: mediaState
        messageType: bubble.messageType
        messageId: bubble.messageId
        tempId: bubble.tempId
        fileId: bubble.fileId
        localFile: bubble.localFile
        fileSize: bubble.fileSize
        autoDownload: bubble.autoDownload
        transferProgress: bubble.transferProgress
        status: bubble.status
        text: bubble.text

        onDownloadRequested: bubble.downloadRequested()
        onEnsureLocalFileRequested: bubble.ensureLocalFileRequested()
        onStopDownloadRequested: bubble.stopDownloadRequested()
    }
    readonly property alias mediaState: mediaState
    Connections {
        target: bubble.mediaTransfers
        ignoreUnknownSignals: true
        function onFetchFinished(fileId) { mediaState.fetchFinished(fileId) }
    }

    // Opens the context menu with its top-left at `point`, in the overlay's coordinates.
    function openMenu(point) {
        const overlay = Overlay.overlay
        if (!overlay)
            return
        const menu = menuComponent.createObject(bubble, { parent: overlay, entries: bubbleState.menuEntries() })
        menu.contentItem.forceLayout()
        const at = bubbleState.menuPosition(point, Qt.size(menu.width, menu.height),
                                            Qt.size(overlay.width, overlay.height))
        menu.x = at.x
        menu.y = at.y
        menu.open()
    }

    function mediaBodyFor(type) {
        return type === 0 ? null : mediaBodyComponent
    }

    Item {
        id: box
        objectName: "bubbleBox"

        readonly property real padH: bubbleState.paddingHorizontal
        readonly property real padV: bubbleState.paddingVertical
        // The window's share, but never wider than the row it stands in (a pane beside the chat
        // leaves the list narrower than the window).
        readonly property real maxBoxWidth: bubble.rowWidth > 16
            ? Math.min(bubbleState.maxWidth(bubble.windowWidth), bubble.rowWidth - 16)
            : bubbleState.maxWidth(bubble.windowWidth)
        readonly property real maxContentWidth: Math.max(0, maxBoxWidth - 2 * padH)
        // As wide as the widest line of content allows.
        readonly property real contentWidth: Math.min(maxContentWidth, Math.max(
            replyHeader.active ? replyHeader.implicitWidth : 0, mediaBody.shownWidth, footer.implicitWidth,
            bubble.text !== "" ? messageText.contentWidth : 0))

        x: bubble.isMe ? bubble.width - 8 - width : 8
        y: 4
        width: contentWidth + 2 * padH
        height: content.height + 2 * padV

        Rectangle {
            id: backgroundShape
            anchors.fill: parent
            radius: 16
            color: bubble.background
        }
        // The square corner on the sender's side.
        Rectangle {
            width: backgroundShape.radius
            height: backgroundShape.radius
            anchors.bottom: parent.bottom
            x: bubble.isMe ? parent.width - width : 0
            color: bubble.background
        }

        // Presses that no element inside took: a primary tap opens the menu where it went down, a
        // long press where it is held, a secondary press at once.
        MouseArea {
            objectName: "bubblePointer"
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            pressAndHoldInterval: bubble.longPressInterval

            function overlayPoint(mouse) {
                return mapToItem(Overlay.overlay, mouse.x, mouse.y)
            }
            onPressed: mouse => {
                if (mouse.button === Qt.RightButton)
                    bubble.openMenu(overlayPoint(mouse))
                else
                    bubbleState.setLastTapDown(overlayPoint(mouse))
            }
            onClicked: mouse => {
                const at = bubbleState.lastTapDown()
                if (mouse.button === Qt.LeftButton && at !== undefined)
                    bubble.openMenu(at)
            }
            onPressAndHold: mouse => {
                if (mouse.button === Qt.LeftButton)
                    bubble.openMenu(overlayPoint(mouse))
            }
        }

        Item {
            id: content
            x: box.padH
            y: box.padV
            width: box.contentWidth
            height: footer.y + footer.height

            Loader {
                id: replyHeader
                active: bubble.replyToText !== ""
                width: parent.width
                sourceComponent: replyComponent
            }

            // A Loader keeps the size of an item it unloaded: a reused row whose message has no
            // media must not keep the last one's.
            Loader {
                id: mediaBody
                objectName: "mediaBody"
                readonly property real shownWidth: sourceComponent ? implicitWidth : 0
                readonly property real shownHeight: sourceComponent ? height : 0
                x: bubble.isMe ? parent.width - width : 0
                y: replyHeader.item ? replyHeader.height + 6 : 0
                sourceComponent: bubble.mediaBodyFor(bubble.messageType)
            }

            TextEdit {
                id: messageText
                objectName: "messageText"
                visible: bubble.text !== ""
                y: mediaBody.y + mediaBody.shownHeight + 4
                height: visible ? implicitHeight : 0
                // Laid out once at the largest width: its widest line then sets the bubble's width,
                // and only the part inside the bubble takes the pointer. Each layout of a long text
                // costs, so none happens at a passing width, nor when the bubble leaves its window.
                Binding on width {
                    when: bubble.windowWidth > 0
                    value: box.maxContentWidth
                    restoreMode: Binding.RestoreNone
                }
                containmentMask: Item {
                    width: box.contentWidth
                    height: messageText.height
                }
                textFormat: bubbleState.hasLinks ? TextEdit.RichText : TextEdit.PlainText
                text: bubbleState.displayText
                readOnly: true
                selectByMouse: true
                // The bubble's menu takes the focus; its "copy the selection" needs the selection kept.
                persistentSelection: true
                wrapMode: bubbleState.wrapAnywhere ? TextEdit.WrapAnywhere : TextEdit.Wrap
                horizontalAlignment: TextEdit.AlignLeft
                color: "white"
                selectionColor: Qt.rgba(1, 1, 1, 0.35)
                selectedTextColor: "white"
                font.pointSize: bubbleState.fontPoints(bubbleState.textSize)

                onSelectionStartChanged: bubbleState.setTextSelection(selectionStart, selectionEnd)
                onSelectionEndChanged: bubbleState.setTextSelection(selectionStart, selectionEnd)
                onLinkActivated: link => bubbleState.openLink(link)

                HoverHandler {
                    cursorShape: messageText.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
            }

            Row {
                id: footer
                objectName: "footer"
                x: bubble.isMe ? parent.width - width : 0
                y: (messageText.visible ? messageText.y + messageText.height : mediaBody.y + mediaBody.shownHeight) + 4

                Text {
                    objectName: "footerTime"
                    anchors.verticalCenter: parent.verticalCenter
                    text: bubbleState.timeText
                    color: bubble.footerColor
                    font.pixelSize: bubbleState.footerTextSize
                }
                Text {
                    objectName: "footerEdited"
                    visible: bubble.edited
                    anchors.verticalCenter: parent.verticalCenter
                    text: " (изменено)"
                    color: bubble.footerColor
                    font.pixelSize: bubbleState.footerTextSize
                    font.italic: true
                }
                Item {
                    visible: statusIcon.visible
                    width: 4
                    height: 1
                }
                ZvIcon {
                    id: statusIcon
                    objectName: "statusIcon"
                    visible: bubble.isMe && name !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    name: bubble.isMe ? bubbleState.statusIcon : ""
                    size: bubbleState.footerTextSize + 4
                    // The icon's picture takes no translucent colour: white, then faded.
                    color: "white"
                    opacity: bubble.footerColor.a
                }
            }
        }
    }

    Component {
        id: replyComponent

        Rectangle {
            objectName: "replyHeader"
            readonly property bool overMedia: bubble.messageType === 1 || bubble.messageType === 2 || bubble.messageType === 4
            implicitWidth: 2 + 8 + replyArrow.width + 4 + replyText.implicitWidth + 8
            height: replyText.height + 8
            radius: 8
            color: overMedia ? Qt.rgba(1, 1, 1, 0.5) : bubble.isMe ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)

            Rectangle {
                width: 2
                height: parent.height
                radius: 1
                color: Qt.rgba(1, 1, 1, 0.85)
            }
            ZvIcon {
                id: replyArrow
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                name: "reply"
                size: 14
                color: "white"
            }
            Text {
                id: replyText
                objectName: "replyText"
                x: replyArrow.x + replyArrow.width + 4
                y: 4
                width: parent.width - x - 8
                text: bubble.replyToText
                textFormat: Text.PlainText
                color: "white"
                font.italic: true
                font.pixelSize: bubbleState.replyTextSize
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.NoWrap
            }
            // The whole header takes its taps: they never open the menu.
            MouseArea {
                objectName: "replyTapArea"
                anchors.fill: parent
                onClicked: {
                    if (bubble.hasReplyTap)
                        bubble.replyTapRequested()
                }
            }
        }
    }

    Component {
        id: mediaBodyComponent
        BubbleMediaBody {
            media: mediaState
            messageType: bubble.messageType
            isWide: bubble.isWide
            status: bubble.status
            fileId: bubble.fileId
            tempId: bubble.tempId
            fileName: bubble.fileName
            localFile: bubble.localFile
            transferProgress: bubble.transferProgress
            onOpenMediaRequested: bubble.openMediaRequested()
        }
    }

    Component {
        id: mediaPlaceholder

        Rectangle {
            objectName: "mediaPlaceholder"
            implicitWidth: placeholderText.implicitWidth + 24
            implicitHeight: placeholderText.implicitHeight + 16
            radius: 12
            color: bubble.messageType === 4 ? Qt.rgba(0, 0, 0, 0.54) : Qt.rgba(0, 0, 0, 0.12)

            Text {
                id: placeholderText
                anchors.centerIn: parent
                text: bubbleState.mediaPlaceholder
                color: "white"
                font.pointSize: bubbleState.fontPoints(bubbleState.textSize)
            }
        }
    }

    Component {
        id: menuComponent

        Menu {
            id: menu
            objectName: "bubbleMenu"
            property var entries: []
            // What was chosen runs once the menu has gone, so that the focus it hands back on
            // closing does not undo the focus the action gives (a reply focuses the input).
            property string chosen: ""

            // A raised surface, tinted as the tonal scheme does for elevation.
            Material.background: Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g,
                                                                Theme.surfaceTint.b, 0.11))
            Material.foreground: Theme.onSurface

            // Wide enough for the longest label.
            width: {
                let widest = 0
                for (let i = 0; i < count; ++i)
                    widest = Math.max(widest, itemAt(i).implicitWidth)
                return Math.max(implicitWidth, widest + leftPadding + rightPadding)
            }

            Instantiator {
                model: menu.entries
                delegate: MenuItem {
                    required property var modelData
                    objectName: "menu_" + modelData.value
                    text: modelData.label
                    Material.foreground: modelData.destructive ? Theme.error : menu.Material.foreground
                    onTriggered: menu.chosen = modelData.value
                }
                onObjectAdded: (index, object) => menu.insertItem(index, object)
            }
            onClosed: {
                if (chosen !== "")
                    bubbleState.handleMenuSelection(chosen)
                destroy()
            }
        }
    }
}

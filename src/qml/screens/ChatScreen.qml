import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// The conversation with one contact: the header in the app bar, the messages newest at the
// bottom, and the floating input bar. The main window builds it in its chat pane (one per contact)
// and as its whole narrow body (given another contact in place).
Page {
    id: chatScreen
    objectName: "chatScreen"

    // A Contact as the main window hands it on.
    property var contact: null
    property bool showBackButton: false
    // Actions of the host, or null: openProfileAction(contact), closeChatAction(),
    // messageReadAction(contactId, nextUnreadId).
    property var openProfileAction: null
    property var closeChatAction: null
    property var messageReadAction: null

    readonly property alias chatState: conversation
    readonly property bool isWide: (Window.window ? Window.window.width : width) > 750
    // Nothing covers the window's bottom on the desktop.
    readonly property real safeBottom: 0
    readonly property real inputHeight: conversation.isSystemChat ? 0 : conversation.inputBarHeight

    function uncovered() { conversation.uncovered() }

    ChatScreenState {
        id: conversation
        objectName: "chatScreenState"
        contact: chatScreen.contact
        window: chatScreen.Window.window
        onMessageRead: (contactId, nextUnreadId) => {
            if (chatScreen.messageReadAction)
                chatScreen.messageReadAction(contactId, nextUnreadId)
        }
        onCloseChatRequested: if (chatScreen.closeChatAction) chatScreen.closeChatAction()
    }

    // The popups are made when first asked for: the chat's first frame waits for nothing unseen.
    property EditMessageDialog editDialog: null
    Component {
        id: editDialogComponent
        EditMessageDialog { actions: conversation.actions }
    }
    Connections {
        target: conversation.actions
        function onEditDialogRequested(text) {
            if (!chatScreen.editDialog)
                chatScreen.editDialog = editDialogComponent.createObject(chatScreen)
            chatScreen.editDialog.openWith(text)
        }
    }

    // While a media file is fetched for the viewer: a spinner on a card, closed only by the fetch.
    // Once made it stays, so that it closes as any popup does.
    Connections {
        target: conversation.media
        function onLoadingDialogChanged() {
            if (conversation.media.loadingDialogShown)
                mediaLoading.active = true
        }
    }
    Loader {
        id: mediaLoading
        active: false
        sourceComponent: Item {
            Popup {
                objectName: "mediaLoadingDialog"
                parent: Overlay.overlay
                anchors.centerIn: parent
                modal: true
                closePolicy: Popup.NoAutoClose
                visible: conversation.media.loadingDialogShown
                padding: 24
                background: Rectangle { radius: 16; color: Theme.surface }
                contentItem: BusyIndicator { running: true; Material.accent: Theme.primary }
            }
        }
    }

    // A chat opened as a page of its own learns here that a page above it went away.
    RouteObserver.onUncovered: conversation.uncovered()

    background: Rectangle { color: Theme.background }

    header: ToolBar {
        objectName: "chatAppBar"
        height: 60
        Material.elevation: 0
        // The container surface, also while messages scroll under it.
        Material.background: Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g, Theme.surfaceTint.b, 0.08))
        Material.foreground: Theme.onSurface

        RowLayout {
            anchors.fill: parent
            spacing: 0

            Item {
                Layout.preferredWidth: chatScreen.showBackButton ? 64 : 16
                Layout.fillHeight: true
                RoundButton {
                    objectName: "backButton"
                    visible: chatScreen.showBackButton
                    anchors.centerIn: parent
                    flat: true
                    implicitWidth: 44
                    implicitHeight: 44
                    padding: 0
                    onClicked: {
                        if (chatScreen.closeChatAction)
                            chatScreen.closeChatAction()
                        else if (Navigator.canPop())
                            Navigator.pop()
                    }
                    contentItem: Item { ZvIcon { anchors.centerIn: parent; name: "arrowBack"; color: Theme.onSurface } }
                }
            }
            ChatHeaderTitle {
                id: title
                objectName: "chatTitle"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                Layout.rightMargin: 8
                header: conversation.header
                onTapped: {
                    if (chatScreen.openProfileAction)
                        chatScreen.openProfileAction(chatScreen.contact)
                    else
                        Navigator.push("/user-profile", { userId: conversation.contactId })
                }
            }
        }
    }

    Item {
        id: body
        anchors.fill: parent
        clip: true

        // What the glass panels blur: the wallpaper and the messages.
        Item {
            id: backdropLayer
            anchors.fill: parent

            Image {
                objectName: "wallpaper"
                visible: source != ""
                width: parent.width
                height: chatScreen.Window.window ? chatScreen.Window.window.height : parent.height
                anchors.bottom: parent.bottom
                source: ThemeProvider.wallpaperPath ? conversation.fileUrl(ThemeProvider.wallpaperPath) : ""
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }

            ListView {
                id: messageList
                objectName: "messageList"
                anchors.fill: parent
                verticalLayoutDirection: ListView.BottomToTop
                model: conversation.messages
                reuseItems: true
                cacheBuffer: 240
                topMargin: 8
                bottomMargin: chatScreen.safeBottom + chatScreen.inputHeight + 20
                boundsBehavior: Flickable.StopAtBounds

                delegate: ChatMessageItem {
                    width: ListView.view.width
                    chatState: conversation
                    isWide: chatScreen.isWide
                }

                // Where the newest message stands just above the input bar.
                function newestEndY() {
                    return originY + contentHeight - height + bottomMargin
                }
                function clamped(y) {
                    // A conversation shorter than the view rests at its newest end, above the bar.
                    const newest = newestEndY()
                    const oldest = originY - topMargin
                    return newest <= oldest ? newest : Math.max(oldest, Math.min(y, newest))
                }
                // The item's start at the start edge of what the input bar leaves free.
                function startAt(index) {
                    positionViewAtIndex(index, ListView.Beginning)
                    contentY = clamped(contentY + bottomMargin)
                }
                // The item in the middle of what the input bar leaves free. Where the chat
                // rests at its first unread message, at the newest end instead while that
                // message stays wholly in view there: the newest one is not left under the bar.
                function centre(index) {
                    positionViewAtIndex(index, ListView.Center)
                    contentY = clamped(contentY + (bottomMargin - topMargin) / 2)
                    const end = newestEndY()
                    const item = itemAtIndex(index)
                    if (conversation.history.restsAtAnchor() && item && contentY < end && item.y - end >= topMargin)
                        contentY = end
                }

                // Resting at the newest end, the list stays there when the input bar or the
                // viewport changes height (a page above the chat hides its app bar meanwhile).
                property bool restsAtNewest: false
                function keepNewestEnd() {
                    if (restsAtNewest && count > 0) {
                        forceLayout()
                        contentY = newestEndY()
                    }
                }
                onBottomMarginChanged: keepNewestEnd()
                // The user's own scroll wins over a scroll to a message and over where it rested.
                onMovementStarted: {
                    scrollAnimation.stop()
                    conversation.history.userMoved()
                }
                onContentYChanged: {
                    restsAtNewest = Math.abs(contentY - newestEndY()) < 1
                    conversation.reportPositions(messageList)
                }
                onHeightChanged: {
                    keepNewestEnd()
                    conversation.reportPositions(messageList)
                }
                onContentHeightChanged: {
                    conversation.reportPositions(messageList)
                    conversation.history.contentResized()
                }
                Component.onCompleted: conversation.history.listAttached = true
                Component.onDestruction: conversation.history.listAttached = false

                ScrollBar.vertical: ScrollBar {
                    onPressedChanged: if (pressed) conversation.history.userMoved()
                }

                readonly property bool scrolling: scrollAnimation.running

                NumberAnimation {
                    id: scrollAnimation
                    property int targetIndex: 0
                    target: messageList
                    property: "contentY"
                    easing.type: Easing.InOutQuad
                    onFinished: messageList.centre(targetIndex)
                }

                Connections {
                    target: conversation.history
                    function onJumpToIndexRequested(index, alignment) {
                        scrollAnimation.stop()
                        // Changes of the model are laid out once per frame: this one first.
                        messageList.forceLayout()
                        if (alignment > 0)
                            messageList.centre(index)
                        else if (index === 0) {
                            messageList.contentY = messageList.newestEndY()
                            // The move makes the rows near the end, whose real heights move the
                            // end itself: once more with them laid out.
                            messageList.forceLayout()
                            messageList.contentY = messageList.newestEndY()
                        }
                        else
                            messageList.startAt(index)
                    }
                    function onScrollToIndexRequested(index, duration, alignment) {
                        scrollAnimation.stop()
                        messageList.forceLayout()
                        const from = messageList.contentY
                        messageList.centre(index)
                        const to = messageList.contentY
                        messageList.contentY = from
                        scrollAnimation.targetIndex = index
                        scrollAnimation.from = from
                        scrollAnimation.to = to
                        scrollAnimation.duration = duration
                        scrollAnimation.start()
                    }
                }
            }
        }

        MeasureSize {
            id: inputBarArea
            objectName: "inputBarArea"
            visible: !conversation.isSystemChat
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.bottomMargin: 16 + Math.max(chatScreen.safeBottom, 2)
            frames: conversation
            onSizeMeasured: size => conversation.inputBarHeight = size.height

            GlassPanel {
                backdrop: backdropLayer
                radius: 18
                implicitWidth: bar.implicitWidth
                implicitHeight: bar.implicitHeight
                ChatInputBar {
                    id: bar
                    objectName: "inputBar"
                    anchors.fill: parent
                    chatState: conversation
                }
            }
        }

        // The newest message is out of view: a tap brings the list back to it. Its panel is made
        // the first time it shows.
        Loader {
            id: scrollButton
            objectName: "scrollToBottom"
            width: 40
            height: 40
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Math.max(chatScreen.safeBottom, 2) + 16 + chatScreen.inputHeight + 12
            opacity: conversation.history.showScrollToBottom ? 1 : 0
            enabled: conversation.history.showScrollToBottom
            visible: opacity > 0
            active: false
            onVisibleChanged: if (visible) active = true
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            sourceComponent: GlassPanel {
                backdrop: backdropLayer
                radius: 20
                RoundButton {
                    anchors.fill: parent
                    flat: true
                    padding: 0
                    onClicked: conversation.history.scrollToBottom()
                    contentItem: Item { ZvIcon { anchors.centerIn: parent; name: "arrowDown"; size: 22; color: Theme.onSurface } }
                }
            }
        }

        Loader {
            anchors.fill: parent
            active: conversation.showVideoNoteOverlay
            sourceComponent: VideoNoteOverlay {
                chatState: conversation
                backdrop: backdropLayer
            }
        }
    }
}

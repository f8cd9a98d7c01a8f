import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// The main window: the narrow layout with a bottom bar, or the wide one with the rail and panes.
Page {
    id: screen
    objectName: "contactsScreen"

    property var targetChatId: null
    // Held once made: the conversation view's types stay loaded for every chat opened.
    property Component chatViewType: null

    background: Rectangle {
        color: Theme.background

        // Beneath the opaque background, once the chat list's first load is on screen: the first
        // chat opened finds its view's materials made.
        Loader {
            z: -1
            anchors.fill: parent
            active: chatWarmup.loading
            // From its file: the conversation's types load with the scene, not with the list.
            Component.onCompleted: setSource("../widgets/ChatWarmupScene.qml", { warmup: chatWarmup })
            // And the conversation view's own ones beside it, so that the first tap finds them.
            onLoaded: {
                if (!screen.chatViewType)
                    screen.chatViewType = Qt.createComponent("ContactsChatView.qml", Component.Asynchronous)
            }
        }
    }

    ChatWarmup {
        id: chatWarmup
        window: screen.Window.window
        ready: screenState.listSettled
    }

    ContactsScreenState {
        id: screenState
        objectName: "contactsScreenState"
        targetChatId: screen.targetChatId
        windowWidth: screen.width
        windowHeight: screen.height

        onProfileSheetRequested: userId => profileSheet.openFor(userId)
        onProfilePageRequested: userId => Navigator.push("/user-profile", { userId: userId })
        onDialogRequested: kind => {
            dialog.kind = kind
            // Opened first, so that the dialog and every popup it opens lie above the backdrop.
            dialogBackdrop.open()
            dialog.open()
        }
    }

    // A page above the main window went away: the open conversation is told too.
    signal chatUncovered()

    Component.onCompleted: screenState.watchFirstFrame(screen.Window.window)
    RouteObserver.onUncovered: {
        screenState.refreshData()
        screen.chatUncovered()
    }

    Keys.onEscapePressed: event => {
        if (screenState.handleBack() && Navigator.canPop())
            Navigator.pop()
    }

    Loader {
        id: body
        objectName: screenState.isWide ? "wideLayout" : "narrowLayout"
        anchors.fill: parent
        sourceComponent: screenState.isWide ? wideLayout : narrowLayout
    }


    component ListPage: Page {
        id: listPage

        property bool narrow: true
        readonly property int content: narrow ? screenState.narrowContent : ContactsScreenState.ChatsContent

        background: Rectangle { color: listPage.narrow ? Theme.background : "transparent" }

        header: ToolBar {
            Material.background: Theme.appBarBackground
            Material.foreground: Theme.appBarForeground
            Material.elevation: 0
            height: 56

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 4
                spacing: 0

                Label {
                    objectName: "listTitle"
                    visible: !screenState.isSearchMode
                    Layout.fillWidth: true
                    text: listPage.narrow ? screenState.listPageTitle : "Zanthorvale"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.appBarForeground
                    font.pixelSize: 24
                    font.weight: 800
                    font.letterSpacing: -0.5
                }
                SearchField {
                    visible: screenState.isSearchMode
                    Layout.fillWidth: true
                    Layout.rightMargin: 8
                    contactsState: screenState
                }
                ToolButton {
                    objectName: "searchButton"
                    visible: listPage.content === ContactsScreenState.ChatsContent && !screenState.isSearchMode
                    onClicked: screenState.toggleSearchMode(true)
                    contentItem: Item {
                        implicitWidth: 24
                        implicitHeight: 24
                        ZvIcon {
                            anchors.centerIn: parent
                            name: "search"
                            color: Theme.appBarForeground
                        }
                    }
                }
            }
        }

        Loader {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: updateBanner.top
            sourceComponent: listPage.content === ContactsScreenState.SettingsContent ? settingsEmbedded
                           : listPage.content === ContactsScreenState.ProfileContent ? profileEmbedded
                           : chatList
        }

        // Under the chat list, in the list column; hidden while the wide list shows avatars only.
        // The settings and the profile carry it after their last row instead, where it covers
        // none of them.
        Loader {
            id: updateBanner
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: active ? implicitHeight : 0
            active: listPage.content === ContactsScreenState.ChatsContent && screen.offeredBanner !== null
                    && screenState.selfUpdate.shownIn(listPage.narrow, screenState.listWidth)
            sourceComponent: screen.offeredBanner
        }

        footer: Loader {
            active: listPage.narrow
            sourceComponent: bottomBar
        }
    }

    Component {
        id: chatList
        ChatListPane { contactsState: screenState }
    }
    // The settings, profile and update-offer screens are made from their files when first shown:
    // their types (and the graphical effects they draw with) load then, not with the chat list.
    component EmbeddedPage: Loader {
        required property string file
        Component.onCompleted: setSource(file, { isEmbedded: true, trailer: screen.offeredBanner })
        onLoaded: item.trailer = Qt.binding(() => screen.offeredBanner)
    }
    Component {
        id: settingsEmbedded
        EmbeddedPage { file: "SettingsScreen.qml" }
    }
    Component {
        id: profileEmbedded
        EmbeddedPage { file: "MyProfileScreen.qml" }
    }

    // The update offer while there is one.
    readonly property Component offeredBanner: screenState.selfUpdate.isUpdateAvailable ? updateBannerComponent : null
    Component {
        id: updateBannerComponent
        Loader {
            Component.onCompleted: setSource("../widgets/UpdateBanner.qml", { update: screenState.selfUpdate })
        }
    }

    property Component bottomBar: Component {
        Rectangle {
            objectName: "bottomBar"
            implicitHeight: 64
            color: Theme.surface

            Rectangle {
                width: parent.width
                height: 1
                color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.4)
            }

            Row {
                anchors.fill: parent

                Repeater {
                    model: [{ label: "Чаты", icon: "chat" }, { label: "Настройки", icon: "settings" },
                            { label: "Профиль", icon: "person" }]

                    ItemDelegate {
                        id: tab

                        required property var modelData
                        required property int index
                        readonly property bool current: screenState.selectedTab === index

                        objectName: "tab" + index
                        width: parent.width / 3
                        height: parent.height
                        onClicked: screenState.selectedTab = index

                        contentItem: Item {
                            ZvIcon {
                                id: tabIcon
                                anchors.horizontalCenter: parent.horizontalCenter
                                y: 8
                                name: tab.modelData.icon
                                filled: tab.current
                                color: tab.current ? Theme.primary : Theme.onSurfaceVariant
                            }
                            Label {
                                anchors.horizontalCenter: parent.horizontalCenter
                                anchors.top: tabIcon.bottom
                                anchors.topMargin: 4
                                text: tab.modelData.label
                                font.pixelSize: 12
                                font.bold: tab.current
                                color: tab.current ? Theme.primary : Theme.onSurfaceVariant
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: narrowLayout
        Item {
            Loader {
                anchors.fill: parent
                active: screenState.narrowShowsChat
                // No key: another chat is given to the same view.
                Component.onCompleted: setSource("ContactsChatView.qml",
                                                 { contactsState: screenState, mainScreen: screen, narrow: true })
            }
            ListPage {
                anchors.fill: parent
                visible: !screenState.narrowShowsChat
                narrow: true
            }
        }
    }

    Component {
        id: wideLayout
        Rectangle {
            color: Theme.background

            NavigationRail {
                id: rail
                objectName: "rail"
                height: parent.height
                expanded: screenState.isRailExpanded
                selectedTab: screenState.selectedTab
                onToggleRequested: screenState.toggleRail()
                onChatsClicked: screenState.selectedTab = 0
                onSettingsClicked: screenState.showSettingsDialog()
                onProfileClicked: screenState.showProfileDialog()
            }

            Loader {
                anchors.left: rail.right
                anchors.right: parent.right
                height: parent.height
                sourceComponent: screenState.selectedTab === 1 ? settingsFull
                               : screenState.selectedTab === 2 ? profileFull
                               : panes
            }
        }
    }

    Component {
        id: settingsFull
        Loader { source: "SettingsScreen.qml" }
    }
    Component {
        id: profileFull
        Loader { source: "MyProfileScreen.qml" }
    }

    Component {
        id: panes
        RowLayout {
            spacing: 0

            ListPage {
                objectName: "listPane"
                narrow: false
                Layout.preferredWidth: screenState.listWidth
                Layout.fillHeight: true
                clip: true
            }
            PaneDivider {
                objectName: "listDivider"
                Layout.fillHeight: true
                onDragStarted: screenState.beginListDrag()
                onDragMoved: x => screenState.dragListDivider(x)
            }
            Item {
                objectName: "chatPane"
                Layout.fillWidth: true
                Layout.fillHeight: true

                Loader {
                    anchors.fill: parent
                    active: screenState.selectedContactId === null
                    sourceComponent: emptyChatPane
                }
                // Keyed by the contact: another chat builds a new conversation view.
                Repeater {
                    model: screenState.selectedContactId === null ? [] : [screenState.selectedContactId]
                    Loader {
                        required property var modelData
                        anchors.fill: parent
                        Component.onCompleted: setSource("ContactsChatView.qml",
                                                         { contactsState: screenState, mainScreen: screen, chatId: modelData })
                    }
                }
            }
            PaneDivider {
                objectName: "profileDivider"
                visible: screenState.profilePaneShown
                Layout.fillHeight: true
                onDragMoved: x => screenState.dragProfileDivider(x)
            }
            Item {
                objectName: "profilePane"
                visible: screenState.profilePaneShown
                Layout.preferredWidth: screenState.profilePaneWidth
                Layout.fillHeight: true

                // Keyed by the user: another profile builds a new screen.
                Repeater {
                    model: screenState.profilePaneShown ? [screenState.profilePaneUserId] : []
                    Loader {
                        required property var modelData
                        anchors.fill: parent
                        Component.onCompleted: setSource("UserProfileScreen.qml", {
                            objectName: "userProfile_" + modelData,
                            userId: modelData,
                            closeCallback: () => screenState.closeProfilePane()
                        })
                    }
                }
            }
        }
    }

    Component {
        id: emptyChatPane
        Item {
            Label {
                objectName: "emptyChatHint"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 32)
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                text: "Выберите чат слева, чтобы начать переписку."
                color: Theme.onSurfaceVariant
                font.pixelSize: 16
            }
        }
    }

    BottomSheet {
        id: profileSheet
        objectName: "profileSheet"

        property var userId: null
        function openFor(id) {
            userId = id
            open()
        }

        parent: Overlay.overlay
        heightRatio: 0.85
        // Made for each opening and gone when the sheet is: one screen shows one user.
        Repeater {
            model: profileSheet.visible && profileSheet.userId !== null ? [profileSheet.userId] : []
            Loader {
                required property var modelData
                anchors.fill: parent
                Component.onCompleted: setSource("UserProfileScreen.qml", {
                    objectName: "sheetProfile_" + modelData,
                    userId: modelData,
                    background: null,
                    closeCallback: () => profileSheet.close()
                })
            }
        }
    }

    // The dialog's dimmed backdrop. A press on it is a request to close the dialog, which the
    // pages inside may refuse: a modal popup would close on its own, or swallow the press.
    Popup {
        id: dialogBackdrop
        objectName: "dialogBackdrop"
        parent: Overlay.overlay
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.5) }
        contentItem: MouseArea {
            onClicked: mouse => {
                const inside = mouse.x >= dialog.x && mouse.x < dialog.x + dialog.width
                               && mouse.y >= dialog.y && mouse.y < dialog.y + dialog.height
                if (!inside && dialog.opened)
                    Navigator.closeStack(dialogStack)
            }
        }
    }

    Dialog {
        id: dialog
        objectName: "paneDialog"

        property int kind: ContactsScreenState.SettingsDialog

        parent: Overlay.overlay
        modal: false
        dim: false
        focus: true
        padding: 0
        topPadding: 0
        bottomPadding: 0
        width: Math.min(screenState.dialogWidth, parent ? parent.width - 48 : screenState.dialogWidth)
        // The first page reports its height; a page opened inside follows its own content.
        height: {
            const wanted = dialogStack.depth > 1 ? Math.max(200, dialogStack.pageNeed) : screenState.dialogHeight
            return Math.min(wanted, parent ? parent.height - 32 : wanted)
        }
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        background: Rectangle {
            radius: 16
            color: Theme.surface
        }
        // Closing asks the pages first (an unsaved edit may keep the dialog open).
        closePolicy: Popup.NoAutoClose
        onAboutToHide: dialogBackdrop.close()
        onClosed: dialogStack.clear()
        // The rounded corners' effect is made with the first opening.
        property Component roundedMask: null
        onAboutToShow: {
            if (!roundedMask)
                roundedMask = Qt.createComponent("../widgets/RoundedMask.qml")
        }
        onOpened: dialogStack.push(Qt.resolvedUrl(kind === ContactsScreenState.SettingsDialog ? "DialogSettingsPage.qml"
                                                                                              : "DialogProfilePage.qml"),
                                   { contactsState: screenState })

        contentItem: PageStack {
            id: dialogStack
            objectName: "dialogStack"
            clip: true
            onCloseAllowed: dialog.close()
            // A page's bar and background keep to the dialog's rounded corners.
            layer.enabled: dialog.roundedMask !== null
            layer.effect: dialog.roundedMask

            // What the page on top needs: its bar and the whole of its content.
            readonly property real pageNeed: neededBy(currentItem)
            function scroller(item) {
                for (let i = 0; item && i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.contentHeight !== undefined && child.flickableDirection !== undefined)
                        return child
                    const inner = scroller(child)
                    if (inner)
                        return inner
                }
                return null
            }
            function neededBy(page) {
                if (!page || !page.contentItem)
                    return 0
                const bar = page.header && page.header.visible ? page.header.height : 0
                const flick = scroller(page.contentItem)
                let body = 0
                if (flick) {
                    body = flick.contentHeight + flick.topMargin + flick.bottomMargin
                } else {
                    // Placed by their own size from the top: where the lowest one ends, and
                    // the gap above it again below.
                    for (let i = 0; i < page.contentItem.children.length; ++i) {
                        const child = page.contentItem.children[i]
                        if (child.visible)
                            body = Math.max(body, 2 * child.y + child.implicitHeight)
                    }
                }
                return bar + body
            }

            // Escape goes back one page, and closes the dialog from its first one.
            Shortcut {
                sequence: "Esc"
                enabled: dialog.opened
                onActivated: dialogStack.depth > 1 ? Navigator.backFrom(dialogStack.currentItem)
                                                   : Navigator.closeStack(dialogStack)
            }
        }
    }
}

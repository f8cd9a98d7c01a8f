import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Zanthorvale

// The administrator's tools: the users, a new account and broadcasts.
Page {
    id: screen
    objectName: "adminPanelScreen"

    background: Rectangle { color: Theme.background }

    header: ColumnLayout {
        spacing: 0
        ZvAppBar {
            Layout.fillWidth: true
            title: "Панель администратора"
            backVisible: true
            transparent: true
            onBackClicked: Navigator.backFrom(screen)
        }
        TabBar {
            id: tabs
            objectName: "adminTabs"
            Layout.fillWidth: true
            currentIndex: screenState.currentTab
            onCurrentIndexChanged: screenState.currentTab = currentIndex
            Material.background: "transparent"
            Material.accent: Theme.primary

            // An equal share of the bar, but never less than the longest word of a label.
            // (From the page: the bar's own width follows what its tabs ask for.)
            readonly property real share: (screen.width - leftPadding - rightPadding - (count - 1) * spacing) / Math.max(1, count)

            // Icons and labels side by side where every tab has room for both; else each label
            // under its icon, broken between words: a label is never cut.
            readonly property bool stacked: {
                for (let i = 0; i < count; ++i) {
                    const tab = itemAt(i)
                    if (tab && tab.rowNeed > share - 2 * 12)
                        return true
                }
                return false
            }
            component IconTab: TabButton {
                id: tab
                required property string iconName
                readonly property real longestWord: Math.max(...text.split(" ").map(word => metrics.advanceWidth(word)))
                readonly property real rowNeed: 20 + 8 + metrics.advanceWidth(text)
                readonly property bool stacked: tabs.stacked

                width: Math.max(tabs.share, Math.ceil(longestWord) + leftPadding + rightPadding)
                leftPadding: stacked ? 6 : 12
                rightPadding: leftPadding
                topPadding: stacked ? 8 : 12
                bottomPadding: topPadding

                FontMetrics {
                    id: metrics
                    font: tabLabel.font
                }
                contentItem: Item {
                    implicitWidth: tab.stacked ? Math.max(tabIcon.width, tabLabel.implicitWidth)
                                               : tabIcon.width + 8 + tabLabel.implicitWidth
                    implicitHeight: tab.stacked ? tabIcon.height + 4 + tabLabel.implicitHeight
                                                : Math.max(tabIcon.height, tabLabel.implicitHeight)

                    ZvIcon {
                        id: tabIcon
                        x: tab.stacked ? (parent.width - width) / 2 : (parent.width - width - 8 - tabLabel.width) / 2
                        y: tab.stacked ? 0 : (parent.height - height) / 2
                        name: tab.iconName
                        size: 20
                        color: Theme.primary
                    }
                    Label {
                        id: tabLabel
                        objectName: "tabLabel"
                        x: tab.stacked ? 0 : tabIcon.x + tabIcon.width + 8
                        y: tab.stacked ? tabIcon.y + tabIcon.height + 4 : (parent.height - height) / 2
                        width: tab.stacked ? parent.width : implicitWidth
                        text: tab.text
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        color: tab.checked ? Theme.primary : Theme.onSurfaceVariant
                    }
                }
            }
            IconTab { objectName: "usersTab"; text: "Пользователи"; iconName: "people" }
            IconTab { objectName: "createTab"; text: "Создать аккаунт"; iconName: "personAdd" }
            IconTab { objectName: "broadcastTab"; text: "Рассылки"; iconName: "broadcast" }
        }
    }

    AdminPanelScreenState {
        id: screenState
        objectName: "adminPanelState"
        authProvider: AuthProvider
        onProfileSaved: editDialog.close()
    }
    Component.onCompleted: screenState.start()

    Shortcut {
        sequence: StandardKey.Refresh
        enabled: screenState.currentTab === 0
        onActivated: screenState.reload()
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: screenState.currentTab

        // --- users ---
        Item {
            BusyIndicator {
                objectName: "usersLoadingRing"
                anchors.centerIn: parent
                visible: screenState.isLoading
                running: visible
            }
            ListView {
                id: usersList
                objectName: "usersList"
                anchors.fill: parent
                visible: !screenState.isLoading
                clip: true
                topMargin: 12
                bottomMargin: 12
                spacing: 12
                model: screenState.users
                ScrollBar.vertical: ScrollBar {}
                onDragEnded: if (contentY < -topMargin - 72) screenState.reload()

                delegate: Rectangle {
                    id: card
                    required property var modelData
                    objectName: "userCard" + (modelData.hasId ? modelData.id : "")
                    width: Math.min(usersList.width - 32, 720)
                    x: (usersList.width - width) / 2
                    implicitHeight: cardRow.implicitHeight + 24
                    radius: 20
                    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, Theme.dark ? 0.10 : 0.05)

                    RowLayout {
                        id: cardRow
                        anchors.fill: parent
                        anchors.margins: 12
                        anchors.leftMargin: 16
                        spacing: 14

                        Rectangle {
                            objectName: "avatarCircle"
                            Layout.preferredWidth: 52
                            Layout.preferredHeight: 52
                            radius: 26
                            color: Theme.primaryContainer
                            // The picture keeps to the circle.
                            layer.enabled: true
                            layer.effect: OpacityMask {
                                maskSource: Rectangle { width: 52; height: 52; radius: 26 }
                            }
                            Label {
                                anchors.centerIn: parent
                                text: card.modelData.initials
                                textFormat: Text.PlainText
                                font.pixelSize: 20
                                font.bold: true
                                color: Theme.onPrimaryContainer
                            }
                            Image {
                                objectName: "avatarImage"
                                anchors.fill: parent
                                visible: status === Image.Ready
                                source: card.modelData.avatarUrl
                                sourceSize: Qt.size(104, 104)
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                                cache: true
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: card.modelData.hasId
                                cursorShape: Qt.PointingHandCursor
                                onClicked: screenState.pickAvatar(card.modelData.id)
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: card.modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.bold: true
                                font.pixelSize: 16
                                color: Theme.onSurface
                            }
                            Label {
                                Layout.fillWidth: true
                                text: "@" + card.modelData.username + "\nID: " + (card.modelData.hasId ? card.modelData.id : "—")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 13
                                color: Theme.outline
                            }
                        }
                        ToolButton {
                            objectName: "editButton"
                            visible: card.modelData.hasId
                            contentItem: Item {
                                implicitWidth: 24
                                implicitHeight: 24
                                ZvIcon { anchors.centerIn: parent; name: "edit"; size: 22; color: Theme.primary }
                            }
                            onClicked: editDialog.openFor(card.modelData.id)
                        }
                        ToolButton {
                            objectName: "lockButton"
                            visible: card.modelData.hasId
                            contentItem: Item {
                                implicitWidth: 24
                                implicitHeight: 24
                                ZvIcon {
                                    anchors.centerIn: parent
                                    name: card.modelData.blocked ? "lockOpen" : "personLock"
                                    size: 22
                                    color: card.modelData.blocked ? "#4CAF50" : Theme.error
                                }
                            }
                            onClicked: screenState.setBlocked(card.modelData.id, !card.modelData.blocked)
                        }
                    }
                }
            }
        }

        // --- a new account ---
        Flickable {
            id: createFlick
            objectName: "createForm"
            contentHeight: createColumn.implicitHeight + 48
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}

            component FormBox: Rectangle {
                id: box
                required property string iconName
                default property alias field: boxRow.data
                Layout.fillWidth: true
                implicitHeight: boxRow.implicitHeight + 16
                radius: 14
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, Theme.dark ? 0.10 : 0.05)
                RowLayout {
                    id: boxRow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    spacing: 12
                    ZvIcon {
                        Layout.alignment: Qt.AlignVCenter
                        name: box.iconName
                        size: 22
                        color: Theme.primary
                    }
                }
            }
            component CreateField: ZvTextField {
                id: createField
                property string value
                signal edited(string text)
                Layout.fillWidth: true
                text: value
                field.onTextEdited: createField.edited(field.text)
            }

            ColumnLayout {
                id: createColumn
                width: Math.min(createFlick.width - 48, 640)
                x: (createFlick.width - width) / 2
                y: 24
                spacing: 14

                FormBox {
                    iconName: "badge"
                    CreateField {
                        objectName: "newUserIdField"
                        label: "ID пользователя (оставьте пустым для автогенерации)"
                        inputMethodHints: Qt.ImhDigitsOnly
                        value: screenState.newUserId
                        errorText: screenState.newUserIdError
                        onEdited: text => screenState.newUserId = text
                    }
                }
                FormBox {
                    iconName: "at"
                    CreateField {
                        objectName: "usernameField"
                        label: "Имя пользователя (username)"
                        value: screenState.username
                        errorText: screenState.usernameError
                        onEdited: text => screenState.username = text
                    }
                }
                FormBox {
                    iconName: "key"
                    CreateField {
                        objectName: "passwordField"
                        label: "Временный пароль аккаунта"
                        echoMode: TextInput.Password
                        value: screenState.password
                        errorText: screenState.passwordError
                        onEdited: text => screenState.password = text
                    }
                }
                FormBox {
                    iconName: "person"
                    CreateField {
                        objectName: "firstNameField"
                        label: "Имя"
                        value: screenState.firstName
                        errorText: screenState.firstNameError
                        onEdited: text => screenState.firstName = text
                    }
                }
                FormBox {
                    iconName: "person"
                    CreateField {
                        objectName: "lastNameField"
                        label: "Фамилия"
                        value: screenState.lastName
                        onEdited: text => screenState.lastName = text
                    }
                }
                BusyButton {
                    objectName: "createButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 50
                    text: "Зарегистрировать пользователя"
                    font.bold: true
                    busy: screenState.isCreating
                    onClicked: screenState.submitCreate()
                }
            }
        }

        // --- broadcasts ---
        AdminBroadcastScreen {}
    }

    Dialog {
        id: editDialog
        objectName: "editDialog"
        property string userId
        function openFor(id) {
            const fields = screenState.beginEdit(id)
            userId = id
            firstField.text = fields.first_name || ""
            lastField.text = fields.last_name || ""
            aboutField.text = fields.about || ""
            phoneField.text = fields.phone || ""
            emailField.text = fields.email || ""
            open()
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(460, parent ? parent.width - 32 : 460)
        height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
        modal: true
        padding: 24
        topPadding: 8
        Material.foreground: Theme.onSurface
        background: Rectangle {
            radius: 24
            color: Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g, Theme.surfaceTint.b, 0.11))
        }
        header: Label {
            text: "Редактирование ID: " + editDialog.userId
            padding: 24
            bottomPadding: 0
            elide: Text.ElideRight
            font.pixelSize: 20
            font.bold: true
            color: Theme.onSurface
        }
        Overlay.modal: Rectangle { color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.5) }

        contentItem: Flickable {
            implicitHeight: editColumn.implicitHeight
            contentHeight: editColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ColumnLayout {
                id: editColumn
                width: parent.width
                spacing: 8
                ZvTextField { id: firstField; objectName: "editFirstName"; Layout.fillWidth: true; label: "Имя" }
                ZvTextField { id: lastField; objectName: "editLastName"; Layout.fillWidth: true; label: "Фамилия" }
                ZvTextField { id: aboutField; objectName: "editAbout"; Layout.fillWidth: true; label: "О себе" }
                ZvTextField { id: phoneField; objectName: "editPhone"; Layout.fillWidth: true; label: "Телефон" }
                ZvTextField { id: emailField; objectName: "editEmail"; Layout.fillWidth: true; label: "Почта" }
            }
        }
        footer: DialogButtonBox {
            background: Item {}
            Button {
                text: "Отмена"
                flat: true
                Material.foreground: Theme.primary
                onClicked: editDialog.close()
            }
            BusyButton {
                objectName: "editSaveButton"
                text: "Сохранить"
                onClicked: screenState.saveProfile(editDialog.userId, firstField.text, lastField.text,
                                                   aboutField.text, phoneField.text, emailField.text)
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// Editing the own profile; a back action saves it, and the page closes once the service took it.
Page {
    id: screen
    objectName: "accountSettingsScreen"

    // Asked by the navigator before the page goes.
    readonly property QtObject backGuard: screenState

    background: Rectangle { color: Theme.background }

    header: ZvAppBar {
        title: "Редактировать аккаунт"
        backVisible: true
        onBackClicked: Navigator.backFrom(screen)

        BusyIndicator {
            objectName: "savingRing"
            visible: screenState.isSaving
            running: visible
            implicitWidth: 28
            implicitHeight: 28
            padding: 0
            Layout.rightMargin: 12
            Material.accent: Theme.appBarForeground
        }
    }

    AccountSettingsScreenState {
        id: screenState
        objectName: "accountSettingsState"
        authProvider: AuthProvider
    }

    Flickable {
        id: flickable
        anchors.fill: parent
        contentHeight: form.height + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            width: Math.min(flickable.width - 32, 640)
            x: (flickable.width - width) / 2
            y: 24
            spacing: 12

            AccountField {
                objectName: "usernameField"
                Layout.fillWidth: true
                iconName: "at"
                label: "Имя пользователя"
                placeholderText: "Латиница, цифры, подчеркивания"
                errorText: screenState.usernameError
                text: screenState.username
                onEdited: text => screenState.username = text
            }
            AccountField {
                objectName: "firstNameField"
                Layout.fillWidth: true
                iconName: "person"
                label: "Имя"
                placeholderText: "Введите ваше имя"
                errorText: screenState.firstNameError
                text: screenState.firstName
                onEdited: text => screenState.firstName = text
            }
            AccountField {
                objectName: "lastNameField"
                Layout.fillWidth: true
                iconName: "badge"
                label: "Фамилия"
                placeholderText: "Введите вашу фамилию"
                text: screenState.lastName
                onEdited: text => screenState.lastName = text
            }
            AccountField {
                objectName: "phoneField"
                Layout.fillWidth: true
                iconName: "phone"
                label: "Телефон"
                placeholderText: "Номер телефона"
                inputMethodHints: Qt.ImhDialableCharactersOnly
                text: screenState.phone
                onEdited: text => screenState.phone = text
            }
            AccountField {
                objectName: "emailField"
                Layout.fillWidth: true
                iconName: "email"
                label: "Почта"
                placeholderText: "Электронный адрес"
                inputMethodHints: Qt.ImhEmailCharactersOnly
                text: screenState.email
                onEdited: text => screenState.email = text
            }
            AccountField {
                objectName: "aboutField"
                Layout.fillWidth: true
                iconName: "info"
                label: "О себе"
                placeholderText: "Расскажите немного о себе"
                multiline: true
                text: screenState.about
                onEdited: text => screenState.about = text
            }
        }
    }
}

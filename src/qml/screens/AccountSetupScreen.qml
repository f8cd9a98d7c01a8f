import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// First-run setup: the profile and a new master password.
Page {
    id: page

    background: Rectangle { color: Theme.background }

    AccountSetupScreenState {
        id: state
        authProvider: AuthProvider
    }

    Connections {
        target: state
        function onFocusCleared() { page.forceActiveFocus() }
        function onReplaceAllRequested(route) { Navigator.replaceAll(route) }
        function onErrorSnackBarRequested(text) { SnackBar.show(text) }
    }

    CenteredColumn {
        anchors.fill: parent
        maxWidth: 520

        EntranceHeader {
            Layout.fillWidth: true
            Layout.bottomMargin: 16
            icon: "personAdd"
            title: "Настройка аккаунта"
            subtitle: "Укажите ваши данные и создайте мастер-пароль"
        }

        ZvTextField {
            objectName: "firstNameField"
            Layout.fillWidth: true
            label: "Имя"
            errorText: state.firstNameError
            Component.onCompleted: text = state.firstName
            onTextChanged: state.firstName = text
        }
        ZvTextField {
            Layout.fillWidth: true
            label: "Фамилия"
            Component.onCompleted: text = state.lastName
            onTextChanged: state.lastName = text
        }
        ZvTextField {
            Layout.fillWidth: true
            label: "Телефон"
            inputMethodHints: Qt.ImhDialableCharactersOnly
            Component.onCompleted: text = state.phone
            onTextChanged: state.phone = text
        }
        ZvTextField {
            Layout.fillWidth: true
            label: "Электронная почта"
            inputMethodHints: Qt.ImhEmailCharactersOnly
            Component.onCompleted: text = state.email
            onTextChanged: state.email = text
        }
        TextArea {
            objectName: "aboutField"
            Layout.fillWidth: true
            Layout.preferredHeight: 96
            placeholderText: "О себе"
            wrapMode: TextEdit.Wrap
            Component.onCompleted: text = state.about
            onTextChanged: state.about = text
        }
        ZvTextField {
            objectName: "masterPasswordField"
            Layout.fillWidth: true
            label: "Мастер-пароль"
            echoMode: TextInput.Password
            errorText: state.masterPasswordError
            onTextChanged: state.masterPassword = text
        }
        ZvTextField {
            objectName: "confirmPasswordField"
            Layout.fillWidth: true
            label: "Подтвердите пароль"
            echoMode: TextInput.Password
            errorText: state.confirmPasswordError
            onTextChanged: state.confirmPassword = text
        }

        BusyButton {
            objectName: "createButton"
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: "Создать аккаунт"
            busy: state.isLoading
            onClicked: state.submit()
        }
    }
}

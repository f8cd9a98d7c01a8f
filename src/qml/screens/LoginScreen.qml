import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// Sign-in with user name and password, and a TOTP code once the service asks for one.
Page {
    id: page

    background: Rectangle { color: Theme.background }

    LoginScreenState {
        id: state
        authProvider: AuthProvider
    }

    Connections {
        target: state
        function onFocusCleared() { page.forceActiveFocus() }
        function onReplaceRequested(route) { Navigator.replace(route) }
    }

    CenteredColumn {
        anchors.fill: parent
        maxWidth: 520

        EntranceHeader {
            Layout.fillWidth: true
            Layout.bottomMargin: 24
            icon: "chat"
            title: "Занторвейл"
        }

        ZvTextField {
            objectName: "loginField"
            Layout.fillWidth: true
            label: "Логин"
            leading: Component { ZvIcon { name: "person"; size: 20; color: Theme.onSurfaceVariant } }
            errorText: state.loginError
            onTextChanged: state.login = text
        }
        ZvTextField {
            objectName: "passwordField"
            Layout.fillWidth: true
            label: "Пароль"
            echoMode: TextInput.Password
            leading: Component { ZvIcon { name: "lock"; size: 20; color: Theme.onSurfaceVariant } }
            errorText: state.passwordError
            onTextChanged: state.password = text
        }
        ZvTextField {
            objectName: "totpField"
            Layout.fillWidth: true
            visible: state.showTotpField
            label: "TOTP код"
            inputMethodHints: Qt.ImhDigitsOnly
            field.validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
            leading: Component { ZvIcon { name: "shield"; size: 20; color: Theme.onSurfaceVariant } }
            errorText: state.totpError
            onTextChanged: state.totpCode = text
        }

        ErrorBox {
            objectName: "errorBox"
            Layout.fillWidth: true
            visible: state.errorMessage != null
            text: state.errorMessage ?? ""
            showIcon: false
        }

        BusyButton {
            objectName: "submitButton"
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: "Войти"
            busy: state.isLoading
            onClicked: state.submit()
        }
        OutlinedButton {
            objectName: "qrButton"
            Layout.fillWidth: true
            text: "Войти по QR-коду"
            iconName: "qr"
            onClicked: Navigator.push("/qr-login")
        }
    }
}

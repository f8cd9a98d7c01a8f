import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// The account password, the master password of the key backup and one-time codes at sign-in.
Page {
    id: screen
    objectName: "securitySettingsScreen"

    background: Rectangle { color: Theme.background }

    header: ZvAppBar {
        title: "Безопасность"
        backVisible: true
        onBackClicked: Navigator.backFrom(screen)
    }

    SecuritySettingsScreenState {
        id: screenState
        objectName: "securityState"
        onSetupDialogRequested: setupDialog.open()
        onOptionsDialogRequested: optionsDialog.open()
        onTotpVerified: setupDialog.close()
    }
    Component.onCompleted: screenState.start()

    // An obscured, outlined field of a form that reports what the user typed.
    component PasswordInput: ZvTextField {
        id: input
        property string value
        signal edited(string text)
        Layout.fillWidth: true
        echoMode: TextInput.Password
        text: value
        field.onTextEdited: input.edited(field.text)
    }

    component CardHeading: Label {
        Layout.fillWidth: true
        font.pixelSize: 17
        font.bold: true
        color: Theme.onSurface
        wrapMode: Text.Wrap
    }

    Flickable {
        id: flickable
        anchors.fill: parent
        contentHeight: cards.height + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: cards
            width: Math.min(flickable.width - 32, 640)
            x: (flickable.width - width) / 2
            y: 24
            spacing: 16

            SettingsCard {
                objectName: "passwordCard"
                Layout.fillWidth: true

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 20
                    spacing: 12

                    CardHeading { text: "Смена пароля аккаунта" }
                    PasswordInput {
                        objectName: "currentPasswordField"
                        label: "Текущий пароль"
                        value: screenState.currentPassword
                        errorText: screenState.currentPasswordError
                        onEdited: text => screenState.currentPassword = text
                    }
                    PasswordInput {
                        objectName: "newPasswordField"
                        label: "Новый пароль"
                        value: screenState.newPassword
                        errorText: screenState.newPasswordError
                        onEdited: text => screenState.newPassword = text
                    }
                    PasswordInput {
                        objectName: "confirmPasswordField"
                        label: "Повторите новый пароль"
                        value: screenState.confirmPassword
                        errorText: screenState.confirmPasswordError
                        onEdited: text => screenState.confirmPassword = text
                    }
                    BusyButton {
                        objectName: "savePasswordButton"
                        Layout.fillWidth: true
                        text: "Обновить основной пароль"
                        busy: screenState.isSavingPassword
                        onClicked: screenState.submitPassword()
                    }
                }
            }

            SettingsCard {
                objectName: "encryptionCard"
                Layout.fillWidth: true

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 20
                    spacing: 12

                    CardHeading { text: "Пароль сквозного шифрования (E2EE)" }
                    PasswordInput {
                        objectName: "currentEncryptionPasswordField"
                        label: screenState.isBiometricAvailable ? "Оставьте пустым и подтвердите биометрией"
                                                                : "Текущий крипто-пароль"
                        placeholderText: screenState.isBiometricAvailable ? "Подтвердите биометрией" : label
                        value: screenState.currentEncryptionPassword
                        errorText: screenState.currentEncryptionPasswordError
                        onEdited: text => screenState.currentEncryptionPassword = text
                    }
                    PasswordInput {
                        objectName: "newEncryptionPasswordField"
                        label: "Новый крипто-пароль"
                        value: screenState.newEncryptionPassword
                        errorText: screenState.newEncryptionPasswordError
                        onEdited: text => screenState.newEncryptionPassword = text
                    }
                    PasswordInput {
                        objectName: "confirmEncryptionPasswordField"
                        label: "Повторите новый крипто-пароль"
                        value: screenState.confirmEncryptionPassword
                        errorText: screenState.confirmEncryptionPasswordError
                        onEdited: text => screenState.confirmEncryptionPassword = text
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        ZvIcon {
                            Layout.alignment: Qt.AlignTop
                            name: "warning"
                            size: 20
                            color: Theme.error
                        }
                        Label {
                            objectName: "encryptionWarning"
                            Layout.fillWidth: true
                            text: "Предупреждение: при изменении пароля шифрования все остальные активные сессии на других устройствах будут автоматически завершены."
                            wrapMode: Text.Wrap
                            color: Theme.error
                            font.pixelSize: 13
                        }
                    }
                    BusyButton {
                        objectName: "saveEncryptionButton"
                        Layout.fillWidth: true
                        text: "Обновить пароль шифрования"
                        busy: screenState.isSavingEncryptionPassword
                        onClicked: screenState.submitEncryptionPassword()
                    }
                }
            }

            SettingsCard {
                objectName: "totpCard"
                Layout.fillWidth: true

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 20
                    spacing: 16

                    ZvIcon {
                        name: "lockClock"
                        size: 32
                        color: Theme.primary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        CardHeading { text: "Двухфакторная защита (TOTP)" }
                        Label {
                            objectName: "totpStatus"
                            text: screenState.isTotpEnabled ? "Статус: Активна" : "Статус: Отключена"
                            color: screenState.isTotpEnabled ? "#4CAF50" : Theme.outline
                            font.pixelSize: 14
                        }
                    }
                    Button {
                        objectName: "totpButton"
                        text: screenState.isTotpEnabled ? "Опции" : "Включить"
                        enabled: !screenState.isTotpBusy
                        highlighted: !screenState.isTotpEnabled
                        onClicked: screenState.pressTotpButton()
                    }
                }
            }
        }
    }

    component DialogSurface: Rectangle {
        radius: 16
        color: Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g, Theme.surfaceTint.b, 0.11))
    }
    component DialogTitle: Label {
        required property string title
        text: title
        padding: 24
        bottomPadding: 0
        wrapMode: Text.Wrap
        font.pixelSize: 20
        font.bold: true
        color: Theme.onSurface
    }

    Dialog {
        id: setupDialog
        objectName: "totpSetupDialog"
        onClosed: screenState.setupDialogClosed()
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, parent ? parent.width - 32 : 440)
        height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
        modal: true
        closePolicy: Popup.NoAutoClose
        padding: 24
        topPadding: 12
        Material.foreground: Theme.onSurface
        background: DialogSurface {}
        header: DialogTitle { title: "Активация TOTP 2FA" }
        Overlay.modal: Rectangle { color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.5) }
        onAboutToShow: codeField.text = ""

        contentItem: Flickable {
            implicitHeight: setupColumn.implicitHeight
            contentHeight: setupColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            ColumnLayout {
                id: setupColumn
                width: parent.width
                spacing: 16

                Label {
                    Layout.fillWidth: true
                    text: "Сканируйте код приложением аутентификатора (Google Authenticator / Aegis):"
                    wrapMode: Text.Wrap
                    color: Theme.onSurfaceVariant
                }
                Image {
                    objectName: "totpQrImage"
                    Layout.alignment: Qt.AlignHCenter
                    visible: screenState.totpQrImage.toString() !== ""
                    source: screenState.totpQrImage
                    Layout.preferredWidth: 180
                    Layout.preferredHeight: 180
                    sourceSize: Qt.size(180, 180)
                    fillMode: Image.PreserveAspectFit
                    smooth: false
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        objectName: "totpSecretLabel"
                        Layout.fillWidth: true
                        text: screenState.totpSecret
                        textFormat: Text.PlainText
                        font.family: "monospace"
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.onSurface
                    }
                    ToolButton {
                        objectName: "copySecretButton"
                        contentItem: Item {
                            implicitWidth: 22
                            implicitHeight: 22
                            ZvIcon {
                                anchors.centerIn: parent
                                name: "copy"
                                size: 20
                                color: Theme.primary
                            }
                        }
                        onClicked: screenState.copySecret()
                    }
                }
                ZvTextField {
                    id: codeField
                    objectName: "totpCodeField"
                    Layout.fillWidth: true
                    label: "6-значный одноразовый код"
                    inputMethodHints: Qt.ImhDigitsOnly
                    onAccepted: screenState.confirmTotpCode(codeField.text)
                }
            }
        }

        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "totpCancelButton"
                text: "Отмена"
                flat: true
                Material.foreground: Theme.primary
                onClicked: setupDialog.close()
            }
            BusyButton {
                objectName: "totpConfirmButton"
                text: "Подтвердить"
                onClicked: screenState.confirmTotpCode(codeField.text)
            }
        }
    }

    Dialog {
        id: optionsDialog
        objectName: "totpOptionsDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 32 : 420)
        modal: true
        padding: 24
        topPadding: 12
        Material.foreground: Theme.onSurface
        background: DialogSurface {}
        header: DialogTitle { title: "Защита TOTP активна" }
        Overlay.modal: Rectangle { color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.5) }

        contentItem: Label {
            text: "Выберите необходимое действие для управления двухфакторной аутентификацией."
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
        }
        footer: DialogButtonBox {
            background: Item {}
            Button {
                text: "Отмена"
                flat: true
                Material.foreground: Theme.primary
                onClicked: optionsDialog.close()
            }
            BusyButton {
                objectName: "disableTotpButton"
                text: "Отключить 2FA"
                Material.accent: Theme.error
                onColor: Theme.onError
                onClicked: {
                    optionsDialog.close()
                    screenState.chooseDisableTotp()
                }
            }
        }
    }
}

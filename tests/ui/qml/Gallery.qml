import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// Every toolkit component once, for the screenshots.
Item {
    id: gallery

    function submit() { return form.validate() }
    function openDialog() { confirm.open() }
    function openSheet() { sheet.open() }

    ZvAppBar {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Zanthorvale"
        backVisible: true

        ToolButton {
            text: "\u22EE"
            font.pixelSize: 20
        }
    }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: appBar.height
        contentHeight: column.implicitHeight + 48
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(gallery.width - 48, 520)
            x: (gallery.width - width) / 2
            y: 24
            spacing: 16

            Label {
                text: "Компоненты"
                font.pixelSize: 24
                font.weight: 800
                color: Theme.onBackground
            }

            ZvForm {
                id: form
                objectName: "form"
                Layout.fillWidth: true

                ZvTextField {
                    objectName: "loginField"
                    Layout.fillWidth: true
                    label: "Логин"
                    leading: Label {
                        text: "\u263A"
                        font.pixelSize: 20
                        color: Theme.onSurfaceVariant
                    }
                    validator: text => text.length === 0 ? "Введите логин" : ""
                }
                ZvTextField {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    label: "Пароль"
                    text: "12345"
                    echoMode: TextInput.Password
                    validator: text => text.length < 6 ? "Минимум 6 символов" : ""
                }
            }

            ErrorBox {
                Layout.fillWidth: true
                text: "Неверный логин или пароль"
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                BusyButton {
                    objectName: "idleButton"
                    Layout.fillWidth: true
                    text: "Войти"
                }
                BusyButton {
                    objectName: "busyButton"
                    Layout.fillWidth: true
                    text: "Войти"
                    busy: true
                }
            }

            Button {
                Layout.fillWidth: true
                text: "Войти по QR-коду"
                flat: true
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 56
                radius: 12
                color: Theme.primaryContainer
                Label {
                    anchors.centerIn: parent
                    text: "primaryContainer"
                    color: Theme.onPrimaryContainer
                }
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "confirmDialog"
        title: "Удалить чат?"
        text: "Вся переписка будет удалена без возможности восстановления."
        confirmText: "Удалить"
        destructive: true
    }

    BottomSheet {
        id: sheet
        objectName: "bottomSheet"
        heightRatio: 0.5

        Label {
            anchors.centerIn: parent
            text: "Профиль пользователя"
            color: Theme.onSurface
            font.pixelSize: Theme.bodyLarge
        }
    }

    SnackBarHost {
        anchors.fill: parent
    }
}

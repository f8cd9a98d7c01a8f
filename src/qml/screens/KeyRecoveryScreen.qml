import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// A new device for an account with keys: restore the key from the backup, or start afresh.
Page {
    id: page

    background: Rectangle { color: Theme.background }

    KeyRecoveryScreenState {
        id: state
        authProvider: AuthProvider
    }

    Connections {
        target: state
        function onFocusCleared() { page.forceActiveFocus() }
        function onReplaceRequested(route) { Navigator.replace(route) }
    }

    component ChoiceCard: Pane {
        id: card
        property string icon
        property string title
        property string line
        default property alias content: body.data

        Layout.fillWidth: true
        padding: 20
        background: Rectangle {
            radius: 16
            color: Theme.surface
            border.color: Theme.outlineVariant
        }

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 12
            RowLayout {
                spacing: 12
                ZvIcon { name: card.icon; size: 28; color: Theme.primary }
                Label {
                    Layout.fillWidth: true
                    text: card.title
                    font.pixelSize: 18
                    font.bold: true
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                }
            }
            Label {
                Layout.fillWidth: true
                text: card.line
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: Theme.outline
                wrapMode: Text.Wrap
            }
        }
    }

    CenteredColumn {
        anchors.fill: parent
        maxWidth: 620

        EntranceHeader {
            Layout.fillWidth: true
            Layout.bottomMargin: 16
            icon: "shield"
            title: "Восстановление ключей"
            subtitle: "Вы переустановили приложение или вошли на новом устройстве. Выберите один из вариантов:"
        }

        ChoiceCard {
            icon: "restart"
            title: "Начать с чистого листа"
            line: "Создаются новые ключи шифрования. Старые сообщения не будут расшифрованы."
            BusyButton {
                objectName: "startAfreshButton"
                Layout.fillWidth: true
                text: "Продолжить"
                busy: state.isProcessing
                onClicked: state.startAfresh()
            }
        }

        ChoiceCard {
            icon: "cloudDownload"
            title: "Восстановить из облака"
            line: "Введите мастер-пароль для восстановления ключей шифрования"
            ZvTextField {
                objectName: "masterPasswordField"
                Layout.fillWidth: true
                label: "Мастер-пароль"
                echoMode: TextInput.Password
                leading: Component { ZvIcon { name: "lock"; size: 20; color: Theme.onSurfaceVariant } }
                errorText: state.masterPasswordError
                onTextChanged: state.masterPassword = text
            }
            BusyButton {
                objectName: "restoreButton"
                Layout.fillWidth: true
                text: "Восстановить"
                busy: state.isProcessing
                onClicked: state.restore()
            }
        }

        ErrorBox {
            objectName: "errorBox"
            Layout.fillWidth: true
            visible: state.errorMessage != null
            text: state.errorMessage ?? ""
            showIcon: false
        }
    }
}

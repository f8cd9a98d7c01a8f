import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// Sign-in by a phone that scans the QR code shown here.
Page {
    id: page

    background: Rectangle { color: Theme.background }

    QrLoginScreenState {
        id: state
        objectName: "qrState"
        authProvider: AuthProvider
        Component.onCompleted: start()
    }

    Connections {
        target: state
        function onReplaceAllRequested(route) { Navigator.replaceAll(route) }
    }

    header: ToolBar {
        Material.elevation: 0
        background: Item {}

        RowLayout {
            anchors.fill: parent
            spacing: 0
            ToolButton {
                objectName: "backButton"
                text: "\u2190"
                font.pixelSize: 22
                Material.foreground: Theme.onBackground
                onClicked: Navigator.pop()
            }
            Label {
                Layout.fillWidth: true
                leftPadding: 4
                text: "Вход по QR-коду"
                elide: Label.ElideRight
                font.pixelSize: 20
                color: Theme.onBackground
            }
        }
    }

    CenteredColumn {
        anchors.fill: parent
        maxWidth: 400

        // The session is being prepared.
        ColumnLayout {
            Layout.fillWidth: true
            visible: state.isLoading
            spacing: 16
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: state.isLoading
            }
            Label {
                Layout.fillWidth: true
                text: "Генерация сессии авторизации..."
                color: Theme.onBackground
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }

        // The session could not start.
        ColumnLayout {
            objectName: "startFailure"
            Layout.fillWidth: true
            visible: !state.isLoading && state.errorMessage != null && state.roomId == null
            spacing: 16
            ZvIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "error"
                size: 60
                color: Theme.error
            }
            Label {
                Layout.fillWidth: true
                text: state.errorMessage ?? ""
                textFormat: Text.PlainText
                color: Theme.onBackground
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            BusyButton {
                objectName: "retryButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Повторить попытку"
                onClicked: state.start()
            }
        }

        // Waiting for the phone.
        ColumnLayout {
            objectName: "waiting"
            Layout.fillWidth: true
            visible: !state.isLoading && state.roomId != null
            spacing: 16
            Label {
                Layout.fillWidth: true
                text: "Войти в Занторвейл"
                color: Theme.primary
                font.pixelSize: 24
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                text: "Откройте Занторвейл на вашем телефоне, зайдите в Настройки -> Устройства -> Подключить устройство и отсканируйте код."
                color: "grey"
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                implicitWidth: card.width
                implicitHeight: card.height

                // A soft shadow: a few widening, fading outlines under the card.
                Repeater {
                    model: 6
                    Rectangle {
                        required property int index
                        x: -index
                        y: -index + 4
                        width: card.width + 2 * index
                        height: card.height + 2 * index
                        radius: 24 + index
                        color: "transparent"
                        border.color: Qt.rgba(0, 0, 0, 0.05 - index * 0.007)
                        border.width: 1
                    }
                }
                Rectangle {
                    id: card
                    width: qr.width + 32
                    height: qr.height + 32
                    radius: 24
                    color: "white"

                    QrCodeItem {
                        id: qr
                        objectName: "qrCode"
                        anchors.centerIn: parent
                        width: 260
                        height: 260
                        quietZone: 10
                        text: state.qrText
                    }
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                visible: state.errorMessage == null
                spacing: 10
                BusyIndicator {
                    implicitWidth: 20
                    implicitHeight: 20
                    padding: 0
                    running: parent.visible
                }
                Label {
                    text: "Ожидание сканирования..."
                    color: Theme.onBackground
                }
            }
            Label {
                objectName: "socketError"
                Layout.fillWidth: true
                visible: state.errorMessage != null
                text: state.errorMessage ?? ""
                textFormat: Text.PlainText
                color: Theme.error
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }
}

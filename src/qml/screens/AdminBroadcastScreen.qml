import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// A plain-text broadcast to every user or to chosen ones; its own scrolling page.
Flickable {
    id: page
    objectName: "adminBroadcastScreen"

    contentHeight: column.implicitHeight + 32
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    AdminBroadcastScreenState {
        id: broadcastState
        objectName: "broadcastState"
        onErrorDialog: text => resultDialog.show("Ошибка", text)
        onSuccessDialog: text => resultDialog.show("Успешно", text)
    }
    Component.onCompleted: broadcastState.start()

    component Heading: Label {
        Layout.fillWidth: true
        font.pixelSize: 16
        font.bold: true
        color: Theme.onSurface
    }
    component ModeCard: Rectangle {
        id: mode
        required property string text
        required property bool chosen
        signal chose()
        Layout.fillWidth: true
        implicitHeight: 52
        radius: 12
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, mode.chosen ? 0.12 : 0.05)
        RadioButton {
            anchors.fill: parent
            anchors.leftMargin: 8
            text: mode.text
            checked: mode.chosen
            onClicked: mode.chose()
        }
    }

    ColumnLayout {
        id: column
        width: Math.min(page.width - 32, 720)
        x: (page.width - width) / 2
        y: 16
        spacing: 12

        Heading { text: "Текст сообщения" }
        TextArea {
            objectName: "broadcastText"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(Math.max(contentHeight, 3 * font.pixelSize * 1.4), 5 * font.pixelSize * 1.4)
                                    + topPadding + bottomPadding
            placeholderText: "Введите текст для рассылки..."
            wrapMode: TextEdit.Wrap
            // Clear of the rounded border.
            padding: 12
            text: broadcastState.message
            onTextChanged: if (text !== broadcastState.message) broadcastState.message = text
            background: Rectangle {
                radius: 12
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, Theme.dark ? 0.10 : 0.05)
                border.width: 1
                border.color: Theme.outlineVariant
            }
        }

        Heading { text: "Получатели" }
        ModeCard {
            objectName: "toAllCard"
            text: "Отправить всем"
            chosen: broadcastState.sendToAll
            onChose: broadcastState.sendToAll = true
        }
        ModeCard {
            objectName: "toChosenCard"
            text: "Отправить выбранным"
            chosen: !broadcastState.sendToAll
            onChose: broadcastState.sendToAll = false
        }

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: !broadcastState.sendToAll && broadcastState.isLoadingUsers
            running: visible
        }
        Label {
            objectName: "noUsersLabel"
            Layout.alignment: Qt.AlignHCenter
            visible: !broadcastState.sendToAll && !broadcastState.isLoadingUsers && broadcastState.users.length === 0
            text: "Нет пользователей"
            color: Theme.outline
        }
        Rectangle {
            objectName: "chooseCard"
            Layout.fillWidth: true
            visible: !broadcastState.sendToAll && !broadcastState.isLoadingUsers && broadcastState.users.length > 0
            implicitHeight: chooseColumn.implicitHeight
            radius: 12
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, Theme.dark ? 0.08 : 0.04)
            ColumnLayout {
                id: chooseColumn
                width: parent.width
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 8
                    Layout.preferredHeight: 48
                    Label {
                        objectName: "selectedCount"
                        Layout.fillWidth: true
                        text: "Выбрано: " + broadcastState.selectedCount
                        font.bold: true
                        color: Theme.onSurface
                    }
                    Button {
                        objectName: "clearSelectionButton"
                        visible: broadcastState.selectedCount > 0
                        text: "Очистить"
                        flat: true
                        Material.foreground: Theme.primary
                        onClicked: broadcastState.clearSelection()
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.outlineVariant
                }
                ListView {
                    id: chooseList
                    objectName: "chooseList"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 250
                    clip: true
                    model: broadcastState.users
                    ScrollBar.vertical: ScrollBar {}
                    delegate: CheckDelegate {
                        required property var modelData
                        objectName: "chooseRow" + modelData.id
                        width: chooseList.width
                        // The text puts the box at the row's end; the labels below draw it.
                        text: modelData.name
                        checked: modelData.checked
                        onClicked: broadcastState.setChecked(modelData.id, checked)
                        contentItem: ColumnLayout {
                            spacing: 0
                            Label {
                                Layout.fillWidth: true
                                text: modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.onSurface
                            }
                            Label {
                                Layout.fillWidth: true
                                text: "@" + modelData.username
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 12
                                color: Theme.outline
                            }
                        }
                    }
                }
            }
        }

        Button {
            objectName: "sendButton"
            Layout.fillWidth: true
            Layout.topMargin: 8
            highlighted: true
            enabled: !broadcastState.isSending
            onClicked: broadcastState.submit()
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                BusyIndicator {
                    visible: broadcastState.isSending
                    running: visible
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    padding: 0
                    // Sending, the button is disabled: the ring turns on its grey.
                    Material.accent: Theme.onSurface
                }
                ZvIcon {
                    visible: !broadcastState.isSending
                    name: "send"
                    size: 18
                    color: Theme.onPrimary
                }
                Label {
                    text: broadcastState.isSending ? "Отправка..." : "Отправить рассылку"
                    color: Theme.onPrimary
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    Dialog {
        id: resultDialog
        objectName: "broadcastResultDialog"
        property string message
        function show(heading, text) {
            title = heading
            message = text
            open()
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(400, parent ? parent.width - 48 : 400)
        modal: true
        padding: 24
        topPadding: 8
        Material.foreground: Theme.onSurface
        background: Rectangle {
            radius: 16
            color: Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g, Theme.surfaceTint.b, 0.11))
        }
        header: Label {
            text: resultDialog.title
            padding: 24
            bottomPadding: 0
            font.pixelSize: 20
            font.bold: true
            color: Theme.onSurface
        }
        Overlay.modal: Rectangle { color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.5) }
        contentItem: Label {
            objectName: "broadcastResultText"
            text: resultDialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
        }
        footer: DialogButtonBox {
            background: Item {}
            Button {
                text: "OK"
                flat: true
                Material.foreground: Theme.primary
                onClicked: resultDialog.close()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// Chooses the chat a message is forwarded to; the page closes with the chosen chat or with none.
Page {
    id: page

    // The conversation that opened the page waits for its finished() signal.
    readonly property alias pickerState: picker

    background: Rectangle { color: Theme.background }

    ForwardContactPickerScreenState { id: picker }

    Connections {
        target: picker
        function onFinished() { Navigator.pop() }
    }

    ListView {
        id: list
        objectName: "pickerList"
        anchors.fill: parent
        topMargin: bar.height + 8
        bottomMargin: 8
        leftMargin: 8
        rightMargin: 8
        spacing: 6
        clip: true
        visible: !picker.isLoading && picker.errorText === "" && !picker.isEmpty
        model: picker.rows
        reuseItems: true

        delegate: ItemDelegate {
            id: row

            required property int index
            required property var userId
            required property string displayName
            required property string initials
            required property var avatarUrl
            required property bool isSelected
            required property string timeText
            required property string previewText

            objectName: "pickerRow_" + userId
            width: ListView.view.width - list.leftMargin - list.rightMargin
            height: 72
            padding: 0
            onClicked: picker.toggle(index)

            background: Rectangle {
                radius: 14
                color: row.isSelected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                     : row.hovered ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.04)
                                   : "transparent"
                border.width: row.isSelected ? 2 : 1
                border.color: row.isSelected ? Theme.primary
                                             : Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.5)
            }

            contentItem: RowLayout {
                spacing: 12

                ContactAvatar {
                    Layout.leftMargin: 10
                    initials: row.initials
                    avatarUrl: row.avatarUrl || ""
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: row.displayName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.bold: true
                        font.pixelSize: 16
                        color: Theme.onSurface
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.previewText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 14
                        color: Theme.onSurfaceVariant
                    }
                }
                Item {
                    Layout.rightMargin: 14
                    implicitWidth: Math.max(check.width, time.implicitWidth)
                    implicitHeight: check.height

                    Rectangle {
                        id: check
                        objectName: "pickerCheck"
                        anchors.centerIn: parent
                        width: 26
                        height: 26
                        radius: 13
                        color: Theme.primary
                        scale: row.isSelected ? 1 : 0
                        visible: scale > 0
                        Behavior on scale { NumberAnimation { duration: 200 } }
                        Label {
                            anchors.centerIn: parent
                            text: "\u2713"
                            color: Theme.onPrimary
                            font.pixelSize: 16
                            font.bold: true
                        }
                    }
                    Label {
                        id: time
                        anchors.centerIn: parent
                        text: row.timeText
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Theme.onSurfaceVariant
                        scale: row.isSelected ? 0 : 1
                        visible: scale > 0
                        Behavior on scale { NumberAnimation { duration: 200 } }
                    }
                }
            }
        }
    }

    BusyIndicator {
        objectName: "pickerSpinner"
        anchors.centerIn: parent
        running: picker.isLoading
        visible: running
    }

    Label {
        objectName: "pickerMessage"
        anchors.centerIn: parent
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: !picker.isLoading && (picker.errorText !== "" || picker.isEmpty)
        text: picker.errorText !== "" ? picker.errorText : "Нет активных чатов для пересылки."
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font.pixelSize: 16
    }

    // A translucent bar over the list, with rounded lower corners: a round rectangle whose upper
    // corners stand above the page.
    Item {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 60
        clip: true

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: -radius
            radius: 20
            color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.88)
            border.width: 1
            border.color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.4)
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 12
            spacing: 4

            ToolButton {
                objectName: "pickerBack"
                text: "\u2190"
                font.pixelSize: 22
                Material.foreground: Theme.onSurface
                onClicked: picker.goBack()
            }
            Label {
                Layout.fillWidth: true
                text: "Переслать..."
                font.bold: true
                font.pixelSize: 20
                color: Theme.onSurface
                elide: Text.ElideRight
            }
            Button {
                objectName: "pickerNext"
                text: "Далее"
                flat: true
                enabled: picker.canProceed
                opacity: enabled ? 1 : 0.5
                Behavior on opacity { NumberAnimation { duration: 200 } }
                Material.foreground: Theme.primary
                onClicked: picker.proceed()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// Conversation app bars, one per header, laid out as the chat view lays out its own.
Item {
    id: root

    property var headers
    property bool showBackButton: false

    signal titleTapped(int index)

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Column {
        width: root.width
        spacing: 6

        Repeater {
            model: root.headers

            ToolBar {
                width: root.width
                height: 64
                Material.background: Theme.surfaceVariant
                Material.foreground: Theme.onSurface
                Material.elevation: 0

                RowLayout {
                    anchors.fill: parent
                    spacing: 0

                    ToolButton {
                        visible: root.showBackButton
                        Layout.preferredWidth: 64
                        text: "\u2190"
                        font.pixelSize: 22
                    }
                    Item {
                        visible: !root.showBackButton
                        Layout.preferredWidth: 16
                    }
                    ChatHeaderTitle {
                        objectName: "bar" + index
                        Layout.fillWidth: true
                        header: modelData
                        onTapped: root.titleTapped(index)
                    }
                    Item {
                        Layout.preferredWidth: 16
                    }
                }
            }
        }
    }
}

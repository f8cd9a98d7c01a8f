import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// A button drawn as an outline, with an optional icon before its label.
Button {
    id: button

    property string iconName

    flat: true
    contentItem: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ZvIcon {
            visible: button.iconName !== ""
            name: button.iconName
            size: 20
            color: Theme.primary
        }
        Label {
            text: button.text
            color: Theme.primary
            font: button.font
        }
        Item { Layout.fillWidth: true }
    }
    background: Rectangle {
        implicitHeight: 44
        radius: 22
        color: button.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12) : "transparent"
        border.color: Theme.outline
    }
}

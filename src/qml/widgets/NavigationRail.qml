import QtQuick
import QtQuick.Controls
import Zanthorvale

// The wide layout's rail: a menu button that widens it, and the three sections.
Rectangle {
    id: rail

    property bool expanded: false
    property int selectedTab: 0

    signal toggleRequested()
    signal chatsClicked()
    signal settingsClicked()
    signal profileClicked()

    width: expanded ? 220 : 68
    clip: true
    color: Qt.rgba(Theme.surfaceVariant.r, Theme.surfaceVariant.g, Theme.surfaceVariant.b, 0.12)

    Behavior on width { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

    component RailItem: ItemDelegate {
        id: item

        property int index
        property string iconName
        property string label
        readonly property bool current: item.index === rail.selectedTab
        readonly property bool showLabel: rail.expanded && item.width >= 140

        width: rail.width
        height: 48
        padding: 0
        background: Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            radius: 12
            color: item.current ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                                : item.hovered ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.05)
                                               : "transparent"
        }
        contentItem: Item {
            ZvIcon {
                id: itemIcon
                x: item.showLabel ? 24 : (parent.width - width) / 2
                anchors.verticalCenter: parent.verticalCenter
                name: item.iconName
                size: 22
                filled: item.current
                color: item.current ? Theme.primary : Theme.onSurfaceVariant
            }
            Label {
                visible: item.showLabel
                anchors.left: itemIcon.right
                anchors.leftMargin: 16
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: item.label
                elide: Text.ElideRight
                font.pixelSize: 14
                font.bold: item.current
                color: item.current ? Theme.primary : Theme.onSurface
            }
        }
    }

    Column {
        width: rail.width
        spacing: 0

        Item { width: 1; height: 12 }
        ToolButton {
            objectName: "railMenuButton"
            x: (68 - width) / 2
            onClicked: rail.toggleRequested()
            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                ZvIcon {
                    anchors.centerIn: parent
                    name: rail.expanded ? "menuOpen" : "menu"
                    color: Theme.onSurfaceVariant
                }
            }
        }
        MenuSeparator { width: rail.width }
        RailItem {
            objectName: "railChats"
            index: 0
            iconName: "chat"
            label: "Чаты"
            onClicked: rail.chatsClicked()
        }
        Item { width: 1; height: 8 }
        MenuSeparator { width: rail.width }
        RailItem {
            objectName: "railSettings"
            index: 1
            iconName: "settings"
            label: "Настройки"
            onClicked: rail.settingsClicked()
        }
        RailItem {
            objectName: "railProfile"
            index: 2
            iconName: "person"
            label: "Профиль"
            onClicked: rail.profileClicked()
        }
    }
}

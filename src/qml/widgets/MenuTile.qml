import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// One row of a settings menu: an icon on a tinted square, a title, a subtitle and a chevron.
// Texts too long for the row go on to another line rather than lose their end.
ItemDelegate {
    id: tile

    property string iconName
    property string title
    property string subtitle
    property int subtitleSize: 13
    // The icon, its square's tint and the title.
    property color accent: Theme.primary
    property color titleColor: Theme.onSurface
    property color subtitleColor: Theme.onSurfaceVariant
    // Icons take opaque colours only.
    property color chevronColor: Theme.onSurfaceVariant
    property bool chevron: true
    // A small ring in place of the icon.
    property bool busy: false

    Layout.fillWidth: true
    implicitHeight: Math.max(72, row.implicitHeight + 24)
    leftPadding: 16
    rightPadding: 12
    Material.foreground: titleColor

    contentItem: RowLayout {
        id: row
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 40
            implicitHeight: 40
            radius: 12
            color: Qt.rgba(tile.accent.r, tile.accent.g, tile.accent.b, 0.14)

            ZvIcon {
                anchors.centerIn: parent
                visible: !tile.busy
                name: tile.iconName
                size: 22
                color: tile.accent
            }
            BusyIndicator {
                objectName: "signOutRing"
                anchors.centerIn: parent
                width: 24
                height: 24
                padding: 0
                visible: tile.busy
                running: tile.busy
                Material.accent: tile.accent
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            Label {
                Layout.fillWidth: true
                text: tile.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: tile.titleColor
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
            Label {
                Layout.fillWidth: true
                visible: tile.subtitle !== ""
                text: tile.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: tile.subtitleColor
                font.pixelSize: tile.subtitleSize
            }
        }
        ZvIcon {
            Layout.alignment: Qt.AlignVCenter
            visible: tile.chevron
            name: "chevronRight"
            size: 20
            color: tile.chevronColor
        }
    }
}

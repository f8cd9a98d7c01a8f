import QtQuick
import QtQuick.Layouts
import Zanthorvale

// The thin line between two rows of a card, indented from the start (and the end).
Rectangle {
    property real indent: 68
    property real endIndent: 0

    Layout.fillWidth: true
    Layout.leftMargin: indent
    Layout.rightMargin: endIndent
    implicitHeight: 1
    color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.6)
}

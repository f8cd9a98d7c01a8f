import QtQuick
import QtQuick.Controls
import Zanthorvale

// A modal sheet rising from the bottom; dragged down or tapped outside, it closes.
Drawer {
    id: sheet

    // Share of the window's height the sheet takes.
    property real heightRatio: 0.85
    default property alias content: body.data

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: parent ? parent.height * heightRatio : 0
    dragMargin: 0
    modal: true
    topPadding: 0

    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.5)
    }

    background: Item {
        clip: true
        Rectangle {
            width: parent.width
            height: parent.height + radius
            radius: 28
            color: Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g, Theme.surfaceTint.b, 0.05))
        }
    }

    contentItem: Item {
        Rectangle {
            id: handle
            anchors.horizontalCenter: parent.horizontalCenter
            y: 12
            width: 32
            height: 4
            radius: 2
            color: Theme.onSurfaceVariant
            opacity: 0.4
        }
        Item {
            id: body
            anchors.fill: parent
            anchors.topMargin: handle.y + handle.height + 12
        }
    }
}

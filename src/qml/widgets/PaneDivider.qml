import QtQuick
import Zanthorvale

// An 8-px strip between two panes with a faint line; reports horizontal drags in window
// coordinates.
Item {
    id: divider

    signal dragStarted()
    signal dragMoved(real windowX)

    width: 8

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 1
        height: parent.height
        color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.4)
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.SplitHCursor
        preventStealing: true
        onPressed: divider.dragStarted()
        onPositionChanged: mouse => divider.dragMoved(divider.mapToItem(null, mouse.x, mouse.y).x)
    }
}

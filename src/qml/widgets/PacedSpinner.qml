import QtQuick
import Zanthorvale

// A circular progress indicator: an arc that grows, shrinks and turns. It turns with a FrameClock,
// not with Qt's animation timer, so that while it spins the interface thread never waits for the
// render thread to finish a frame.
Item {
    id: spinner

    property color color: Theme.primary
    property real strokeWidth: 4
    property real padding: 6
    property bool running: true

    implicitWidth: 48 + 2 * padding
    implicitHeight: 48 + 2 * padding

    FrameClock {
        id: clock
        window: spinner.Window.window
        running: spinner.running && spinner.visible
    }

    // The arc's shape at each moment is worked out in C++ and drawn as geometry: a list of chats
    // shows one indicator per row, and each frame would otherwise paint every one of them.
    SpinnerArc {
        anchors.fill: parent
        anchors.margins: spinner.padding
        strokeWidth: spinner.strokeWidth
        color: spinner.color
        elapsed: clock.elapsed
    }
}

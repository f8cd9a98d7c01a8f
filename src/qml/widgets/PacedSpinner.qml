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

    // In each cycle the arc's head runs ahead and then its tail catches up; the arc turns on
    // meanwhile, and each cycle starts where the last one's tail stopped.
    readonly property real cycle: clock.elapsed / 1333
    readonly property real phase: cycle - Math.floor(cycle)
    function ease(t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t) }
    readonly property real head: 0.05 + 0.7 * ease(Math.min(1, 2 * phase))
    readonly property real tail: 0.7 * ease(Math.max(0, 2 * phase - 1))

    CircleProgressPainter {
        anchors.fill: parent
        anchors.margins: spinner.padding
        strokeWidth: spinner.strokeWidth
        trackColor: "transparent"
        progressColor: spinner.color
        progress: spinner.head - spinner.tail
        rotation: (clock.elapsed / 1568 + 0.7 * Math.floor(spinner.cycle) + spinner.tail) * 360 % 360
    }
}

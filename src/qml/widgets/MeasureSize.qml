import QtQuick

// Lays out its one child at the child's own height and reports that size after the frame in
// which it changed (not in the middle of a layout).
Item {
    id: measure

    // Anything with a frameDrawn() signal: the conversation's state.
    property QtObject frames: null
    default property Item child: null
    property size reported: Qt.size(-1, -1)
    property bool pending: false

    signal sizeMeasured(size size)

    implicitWidth: child ? child.implicitWidth : 0
    implicitHeight: child ? child.implicitHeight : 0

    onChildChanged: {
        if (child) {
            child.parent = measure
            child.width = Qt.binding(() => measure.width)
            child.height = Qt.binding(() => measure.height)
        }
    }
    onWidthChanged: pending = true
    onHeightChanged: pending = true
    Component.onCompleted: pending = true

    function report() {
        pending = false
        const now = Qt.size(width, height)
        if (now.width !== reported.width || now.height !== reported.height) {
            reported = now
            sizeMeasured(now)
        }
    }

    Connections {
        target: measure.frames
        enabled: measure.pending
        function onFrameDrawn() { measure.report() }
    }
}

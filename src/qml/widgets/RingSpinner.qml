import QtQuick
import Zanthorvale

// A small turning arc: something is being prepared.
CircleProgressPainter {
    width: 30
    height: 30
    progress: 0.25
    strokeWidth: 2
    trackColor: "transparent"
    progressColor: Qt.rgba(1, 1, 1, 0.7)

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        // Its own visibility: a hidden spinner must not keep the window drawing.
        running: visible
    }
}

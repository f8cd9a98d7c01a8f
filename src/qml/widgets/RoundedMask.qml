import QtQuick
import Qt5Compat.GraphicalEffects

// A layer's effect that cuts the layered item to rounded corners.
OpacityMask {
    id: mask

    property real radius: 16

    maskSource: Rectangle {
        width: mask.width
        height: mask.height
        radius: mask.radius
    }
}

import QtQuick
import Qt5Compat.GraphicalEffects

// An avatar's picture in its round mask. A file of its own, loaded by address only for an avatar
// that has a picture: the graphical effects it needs then load only when one is shown.
Item {
    id: picture

    property url source
    property Item maskSource

    Image {
        id: image
        anchors.fill: parent
        visible: false
        source: picture.source
        // Twice the shown size, for sharp pictures on dense screens.
        sourceSize: Qt.size(picture.width * 2, picture.height * 2)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
    OpacityMask {
        anchors.fill: parent
        visible: image.status === Image.Ready
        source: image
        maskSource: picture.maskSource
    }
}

import QtQuick
import QtMultimedia

// The media viewer's video picture, in a file of its own so that a picture opens without the
// multimedia module.
VideoOutput {
    objectName: "viewerVideo"
    property bool shown: false
    visible: shown
    fillMode: VideoOutput.PreserveAspectFit
}

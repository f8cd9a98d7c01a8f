import QtQuick
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Zanthorvale

// A round video note: a tap plays it in a loop and enlarges it; the ring shows how far it is.
Item {
    id: note

    property string videoPath
    property bool isWide: false
    readonly property alias playerState: noteState
    readonly property real diameter: noteState.isActive ? (isWide ? 300 : 260) : (isWide ? 190 : 160)

    width: diameter
    height: diameter
    Behavior on width { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
    Behavior on height { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

    InlineVideoNotePlayerState {
        id: noteState
        videoPath: note.videoPath
        videoOutput: video
    }

    Rectangle {
        id: circle
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(0, 0, 0, 0.12)
    }

    readonly property bool ready: noteState.isInitialized && !noteState.hasInitError

    // The round cut of the picture (the mask's alpha is what shows).
    Rectangle {
        id: roundMask
        anchors.fill: parent
        radius: width / 2
        color: "black"
        visible: false
    }

    VideoOutput {
        id: video
        objectName: "video"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
        visible: note.ready
        layer.enabled: visible
        layer.effect: OpacityMask { maskSource: roundMask }

        MouseArea {
            objectName: "videoTap"
            anchors.fill: parent
            onClicked: noteState.togglePlay()
        }
    }

    Loader {
        anchors.fill: parent
        active: noteState.hasInitError
        sourceComponent: InlineVideoInitErrorFallback { videoPath: note.videoPath }
    }

    RingSpinner {
        objectName: "spinner"
        anchors.centerIn: parent
        visible: !noteState.hasInitError && !noteState.isInitialized
    }

    CircleProgressPainter {
        objectName: "progressRing"
        anchors.fill: parent
        visible: note.ready
        progress: noteState.progress
    }

    Rectangle {
        objectName: "dimLayer"
        anchors.fill: parent
        radius: width / 2
        visible: note.ready && !noteState.isPlaying
        color: Qt.rgba(0, 0, 0, 0.26)

        ZvIcon {
            anchors.centerIn: parent
            name: "play"
            filled: true
            size: 40
            color: "white"
        }
    }
}

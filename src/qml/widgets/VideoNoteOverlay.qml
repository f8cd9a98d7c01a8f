import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Zanthorvale

// Over the whole body while a video note is recorded with the camera ready: the round preview,
// the camera and torch buttons, the cancel button and, until recording is locked, the lock.
Item {
    id: overlay

    required property ChatScreenState chatState
    property Item backdrop: null

    // The torch of a camera facing the user is this veil; it lets input through.
    Rectangle {
        anchors.fill: parent
        visible: overlay.chatState.isTorchOn && overlay.chatState.recorder.facingUser
        color: "white"
        opacity: 0.75
    }

    // The camera's picture in a circle: 0.75 of the window's smaller side, within 240 to 360.
    Item {
        id: preview
        objectName: "videoNotePreview"
        readonly property Window window: Window.window
        anchors.centerIn: parent
        width: overlay.chatState.recorder.previewDiameter(window ? window.width : overlay.width,
                                                         window ? window.height : overlay.height)
        height: width

        Rectangle {
            id: disc
            anchors.fill: parent
            radius: width / 2
            color: "black"
        }
        VideoOutput {
            id: camera
            objectName: "videoNoteCamera"
            anchors.fill: parent
            visible: overlay.chatState.recorder.previewReady
            fillMode: VideoOutput.PreserveAspectCrop
            layer.enabled: visible
            layer.effect: OpacityMask {
                maskSource: Rectangle {
                    width: camera.width
                    height: camera.height
                    radius: width / 2
                }
            }
            Component.onCompleted: overlay.chatState.recorder.setPreview(camera)
            Component.onDestruction: overlay.chatState.recorder.setPreview(null)
        }
        RingSpinner {
            anchors.centerIn: parent
            visible: !overlay.chatState.recorder.previewReady
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 3
            border.color: Theme.primary
        }
    }

    GlassPanel {
        backdrop: overlay.backdrop
        x: 16
        y: overlay.height - 120 - height
        width: 104
        height: 56
        radius: 28
        Row {
            anchors.centerIn: parent
            spacing: 8
            RoundButton {
                objectName: "switchCamera"
                flat: true
                onClicked: overlay.chatState.recorder.switchCamera()
                width: 40
                height: 40
                padding: 0
                contentItem: Item { ZvIcon { anchors.centerIn: parent; name: "cameraSwitch"; color: Theme.onSurface } }
            }
            RoundButton {
                objectName: "torch"
                flat: true
                onClicked: overlay.chatState.recorder.toggleFlash()
                width: 40
                height: 40
                padding: 0
                contentItem: Item {
                    ZvIcon {
                        anchors.centerIn: parent
                        name: overlay.chatState.isTorchOn ? "flashOn" : "flashOff"
                        color: Theme.onSurface
                    }
                }
            }
        }
    }

    GlassPanel {
        backdrop: overlay.backdrop
        anchors.horizontalCenter: parent.horizontalCenter
        y: overlay.height - 120 - height
        width: cancel.implicitWidth + 24
        height: 48
        radius: 24
        Button {
            id: cancel
            objectName: "cancelRecording"
            anchors.centerIn: parent
            flat: true
            onClicked: overlay.chatState.recorder.cancelRecording()
            text: "Отмена"
        }
    }

    GlassPanel {
        visible: !overlay.chatState.isRecordingLocked
        backdrop: overlay.backdrop
        x: overlay.width - 26 - width
        y: overlay.height - 120 - height
        width: 48
        height: 48
        radius: 24
        ZvIcon {
            anchors.centerIn: parent
            name: "lockOpen"
            color: Theme.onSurface
        }
    }
}

import QtQuick
import QtQuick.Controls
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
        visible: overlay.chatState.isTorchOn
        color: "white"
        opacity: 0.75
    }

    Rectangle {
        objectName: "videoNotePreview"
        anchors.centerIn: parent
        width: Math.min(overlay.width, overlay.height) * 0.6
        height: width
        radius: width / 2
        color: "black"
        border.width: 3
        border.color: Theme.primary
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
                width: 40
                height: 40
                padding: 0
                contentItem: Item { ZvIcon { anchors.centerIn: parent; name: "cameraSwitch"; color: Theme.onSurface } }
            }
            RoundButton {
                objectName: "torch"
                flat: true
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

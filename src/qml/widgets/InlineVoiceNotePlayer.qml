import QtQuick
import QtQuick.Controls
import Zanthorvale

// A voice note in the message list: the play/pause button, the seek bar and the time. White on
// a faint dark bar, for the bubble's colour under it.
Rectangle {
    id: player

    property string filePath
    property bool isWide: false
    readonly property alias playerState: noteState

    width: isWide ? 280 : 240
    implicitHeight: content.implicitHeight + 8
    height: implicitHeight
    radius: 10
    color: Qt.rgba(0, 0, 0, 0.12)

    InlineVoiceNotePlayerState {
        id: noteState
        filePath: player.filePath
    }

    Row {
        id: content
        x: 4
        y: 4
        width: parent.width - 8
        spacing: 4

        AbstractButton {
            id: playButton
            objectName: "playButton"
            readonly property real size: player.isWide ? 40 : 36
            width: size
            height: size
            anchors.verticalCenter: parent.verticalCenter
            enabled: noteState.isFileAvailable
            onClicked: noteState.togglePlay()
            contentItem: ZvIcon {
                name: noteState.isPlaying ? "pauseCircle" : "playCircle"
                filled: true
                size: playButton.size
                // The icon's picture takes no transparent colour: it is dimmed as a whole.
                color: "white"
                opacity: playButton.enabled ? 1 : 0.38
            }
        }

        Column {
            width: content.width - playButton.width - content.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0

            Slider {
                id: seekBar
                objectName: "seekBar"
                readonly property color tint: noteState.seekActive ? "white" : Qt.rgba(1, 1, 1, 0.38)
                width: parent.width
                height: 20
                padding: 0
                from: 0
                to: noteState.seekMaximum
                enabled: noteState.hasValidDuration
                onMoved: noteState.seek(Math.round(value))

                background: Rectangle {
                    x: seekBar.leftPadding
                    y: seekBar.topPadding + (seekBar.availableHeight - height) / 2
                    width: seekBar.availableWidth
                    height: 3
                    radius: 1.5
                    color: noteState.seekActive ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(1, 1, 1, 0.18)

                    Rectangle {
                        width: seekBar.visualPosition * parent.width
                        height: parent.height
                        radius: parent.radius
                        color: seekBar.tint
                    }
                }
                handle: Rectangle {
                    x: seekBar.leftPadding + seekBar.visualPosition * (seekBar.availableWidth - width)
                    y: seekBar.topPadding + (seekBar.availableHeight - height) / 2
                    width: 10
                    height: 10
                    radius: 5
                    color: seekBar.tint
                }
            }
            // The player's position, except while the thumb is held.
            Binding {
                target: seekBar
                property: "value"
                value: noteState.seekValue
                when: !seekBar.pressed
                restoreMode: Binding.RestoreNone
            }

            Text {
                objectName: "timeLabel"
                width: parent.width
                text: noteState.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Qt.rgba(1, 1, 1, 0.7)
                font.weight: Font.Medium
                font.pixelSize: player.isWide ? 12 : 11
            }
        }
    }
}

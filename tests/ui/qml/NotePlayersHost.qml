import QtQuick
import Zanthorvale

// Voice and video notes in own messages' bubbles, as the conversation shows them.
Rectangle {
    id: host

    property string voicePath
    property string videoPath
    property string secondVideoPath
    readonly property bool isWide: width > 750
    readonly property color bubbleColor: Theme.dark ? Theme.primaryContainer : Theme.primary

    color: Theme.background

    component Bubble: Rectangle {
        default property alias content: inner.data
        color: host.bubbleColor
        radius: 16
        width: inner.childrenRect.width + 16
        height: inner.childrenRect.height + 16
        Item {
            id: inner
            x: 8
            y: 8
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 24

        Bubble {
            anchors.horizontalCenter: parent.horizontalCenter
            InlineVoiceNotePlayer {
                objectName: "voicePlayer"
                filePath: host.voicePath
                isWide: host.isWide
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16

            Bubble {
                InlineVideoNotePlayer {
                    objectName: "videoPlayer"
                    videoPath: host.videoPath
                    isWide: host.isWide
                }
            }
            Bubble {
                visible: host.secondVideoPath !== ""
                InlineVideoNotePlayer {
                    objectName: "secondVideoPlayer"
                    videoPath: host.secondVideoPath
                    isWide: host.isWide
                }
            }
        }
    }
}

import QtQuick
import Zanthorvale

// In place of a video note that cannot be played: a tap hands the file to the system's player.
Rectangle {
    id: tile

    property string videoPath

    radius: width / 2
    color: Qt.rgba(0, 0, 0, 0.12)

    Column {
        anchors.centerIn: parent
        width: parent.width * 0.8
        spacing: 8

        ZvIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "playOff"
            size: 40
            color: "white"
            opacity: 0.7
        }
        Text {
            objectName: "fallbackText"
            width: parent.width
            text: "Видео не воспроизводится\n Нажмите, чтобы открыть внешним плеером"
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 12
        }
    }

    MouseArea {
        objectName: "fallbackTap"
        anchors.fill: parent
        onClicked: VideoFileOpener.openFromFallback(tile.videoPath)
    }
}

import QtQuick
import Qt5Compat.GraphicalEffects
import Zanthorvale

// A round avatar: initials on the primary container, the image over them once it is there, and
// the online dot.
Item {
    id: avatar

    property string initials
    property string avatarUrl
    property bool isOnline: false
    property bool isSelected: false

    width: 52
    height: 52

    ContactAvatarImage {
        id: image
        avatarUrl: avatar.avatarUrl
    }

    Rectangle {
        id: circle
        anchors.fill: parent
        radius: width / 2
        color: Theme.primaryContainer

        Text {
            anchors.centerIn: parent
            text: avatar.initials
            color: Theme.onPrimaryContainer
            font.pixelSize: 20
            font.bold: true
        }
    }

    // Most avatars have no image: the picture and its round mask are made only for those that do.
    Loader {
        anchors.fill: parent
        active: image.source.toString() !== ""
        sourceComponent: Item {
            Image {
                id: picture
                anchors.fill: parent
                visible: false
                source: image.source
                sourceSize: Qt.size(104, 104)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
            OpacityMask {
                anchors.fill: parent
                visible: picture.status === Image.Ready
                source: picture
                maskSource: circle
            }
        }
    }

    Rectangle {
        objectName: "onlineDot"
        width: 14
        height: 14
        radius: 7
        x: parent.width - width + 1
        y: parent.height - height + 1
        color: "#4CAF50"
        border.width: 2.5
        border.color: avatar.isSelected
                      ? Qt.tint(Theme.background, Qt.rgba(Theme.primaryContainer.r, Theme.primaryContainer.g,
                                                          Theme.primaryContainer.b, 0.4))
                      : Theme.background
        scale: avatar.isOnline ? 1 : 0
        opacity: avatar.isOnline ? 1 : 0
        Behavior on scale { NumberAnimation { duration: 250 } }
        Behavior on opacity { NumberAnimation { duration: 250 } }
    }
}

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
    property real initialsPixelSize: 20
    // False while a list hands the avatar to another row: the dot then shows its state at once.
    property bool animated: true

    // Ends a running change of the dot at its target; with animated false, as a list does before
    // it hands the avatar to another row.
    function finishChanges() {
        dot.scale = Qt.binding(() => dot.shown)
        dot.opacity = Qt.binding(() => dot.shown)
    }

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
            textFormat: Text.PlainText
            color: Theme.onPrimaryContainer
            font.pixelSize: avatar.initialsPixelSize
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
                sourceSize: Qt.size(avatar.width * 2, avatar.height * 2)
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
        id: dot
        objectName: "onlineDot"
        readonly property real shown: avatar.isOnline ? 1 : 0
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
        scale: shown
        opacity: shown
        Behavior on scale {
            enabled: avatar.animated
            NumberAnimation { duration: 250 }
        }
        Behavior on opacity {
            enabled: avatar.animated
            NumberAnimation { duration: 250 }
        }
    }
}

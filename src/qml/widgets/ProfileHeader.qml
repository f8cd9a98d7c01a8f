import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Zanthorvale

// The signed-in user at the top of the settings menu and the own profile: the avatar (a circle
// that a tap widens to a full-width square), the name and the user name.
ColumnLayout {
    id: header

    required property ProfileHeaderState headerState
    // Without a user name: a 24-pixel gap in its place, or nothing.
    property bool gapWithoutUsername: false

    readonly property bool expanded: headerState.isAvatarExpanded
    // The picture is decoded at the size it is shown.
    readonly property real pictureSide: expanded ? Math.max(width, 130) : 130

    spacing: 0

    Item {
        objectName: "avatarArea"
        Layout.fillWidth: true
        // Follows the avatar as it animates.
        implicitHeight: avatar.height + avatar.y + (header.expanded ? 0 : 8)

        RectangularGlow {
            anchors.fill: avatar
            anchors.margins: 2
            glowRadius: 10
            spread: 0.1
            cornerRadius: avatar.radius + glowRadius
            color: Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.dark ? 0.5 : 0.18)
            opacity: header.expanded ? 0 : 1
            Behavior on opacity { NumberAnimation { duration: 350 } }
        }

        Rectangle {
            id: avatar
            objectName: "profileAvatar"
            readonly property real side: header.expanded ? header.width : 130
            width: side
            height: side
            x: (parent.width - width) / 2
            y: header.expanded ? 0 : 16
            radius: header.expanded ? 0 : width / 2
            color: Qt.rgba(Theme.primaryContainer.r, Theme.primaryContainer.g, Theme.primaryContainer.b, 0.4)

            Behavior on width { NumberAnimation { duration: 350; easing.type: Easing.InOutCubic } }
            Behavior on height { NumberAnimation { duration: 350; easing.type: Easing.InOutCubic } }
            Behavior on y { NumberAnimation { duration: 350; easing.type: Easing.InOutCubic } }
            Behavior on radius { NumberAnimation { duration: 350; easing.type: Easing.InOutCubic } }

            Text {
                objectName: "avatarInitials"
                anchors.centerIn: parent
                visible: picture.status !== Image.Ready
                text: header.headerState.initials
                textFormat: Text.PlainText
                color: Theme.primary
                font.pixelSize: header.expanded ? 80 : 38
                font.bold: true
            }

            ContactAvatarImage {
                id: network
                avatarUrl: header.headerState.avatarUrl
            }
            Image {
                id: picture
                objectName: "avatarPicture"
                anchors.fill: parent
                visible: false
                source: header.headerState.avatarKind === ProfileHeaderState.NetworkAvatar ? network.source
                        : header.headerState.avatarFile
                sourceSize: Qt.size(header.pictureSide, header.pictureSide)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
            Rectangle {
                id: mask
                anchors.fill: parent
                radius: avatar.radius
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                visible: picture.status === Image.Ready
                source: picture
                maskSource: mask
            }

            TapHandler { onTapped: header.headerState.toggleAvatar() }
        }
    }

    Label {
        objectName: "nameLine"
        Layout.fillWidth: true
        Layout.topMargin: 16
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: header.headerState.nameLine
        textFormat: Text.PlainText
        color: Theme.onBackground
        font.pixelSize: 26
        font.bold: true
    }
    Label {
        objectName: "usernameLine"
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        visible: text !== ""
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: header.headerState.usernameLine
        textFormat: Text.PlainText
        color: Theme.primary
        font.pixelSize: 16
    }
    Item {
        visible: header.gapWithoutUsername && header.headerState.usernameLine === ""
        implicitHeight: 24
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// The conversation's app-bar title: the contact's avatar, name and presence line. A tap anywhere
// on it asks the view to show the contact's profile.
Item {
    id: headerTitle

    required property ChatHeader header

    signal tapped()

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(avatar.height, texts.implicitHeight)

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 12

        ContactAvatar {
            id: avatar
            objectName: "headerAvatar"
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignVCenter
            width: 40
            height: 40
            initialsPixelSize: 17
            initials: headerTitle.header.initials
            avatarUrl: headerTitle.header.avatarUrl
        }

        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 1

            Label {
                objectName: "headerTitle"
                Layout.fillWidth: true
                text: headerTitle.header.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: 16
                font.bold: true
                font.letterSpacing: -0.2
                color: Theme.onSurface
            }
            Label {
                objectName: "headerPresence"
                Layout.fillWidth: true
                text: headerTitle.header.presenceText
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: 12
                font.bold: headerTitle.header.isOnline
                color: headerTitle.header.isOnline ? "#66BB6A" : Theme.outline
            }
        }
    }

    TapHandler {
        onTapped: headerTitle.tapped()
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}

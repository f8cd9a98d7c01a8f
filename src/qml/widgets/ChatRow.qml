import QtQuick
import QtQuick.Controls
import Zanthorvale

// One chat of the list: avatar, name and time, preview and unread badge; only the avatar when
// compact.
ItemDelegate {
    id: row

    required property int index
    required property var userId
    required property string displayName
    required property string initials
    required property var avatarUrl
    required property bool isOnline
    required property bool isSelected
    required property string timeText
    required property string previewText
    required property bool previewIsPlaceholder
    required property bool hasLastMessage
    required property bool isLastMsgDecrypted
    required property int unreadCount
    property bool compact: false

    objectName: "chatRow_" + userId
    height: 76
    padding: 0

    background: Rectangle {
        color: row.isSelected ? Qt.rgba(Theme.primaryContainer.r, Theme.primaryContainer.g, Theme.primaryContainer.b, 0.4)
             : row.hovered ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.04)
                           : "transparent"
        Behavior on color { ColorAnimation { duration: 150 } }

        Rectangle {
            visible: row.index > 0
            x: row.compact ? 12 : 84
            width: parent.width - x - 12
            height: 1
            color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.15)
        }
    }

    // What the preview line shows: its state and its text.
    readonly property string previewKey: !hasLastMessage ? "none:" : !isLastMsgDecrypted ? "decrypting:" : "text:" + previewText
    readonly property string previewLine: !hasLastMessage ? "Нет сообщений" : !isLastMsgDecrypted ? "Дешифровка..." : previewText
    property string shownLine

    Component.onCompleted: shownLine = previewLine

    contentItem: Item {
        ContactAvatar {
            id: avatar
            objectName: "avatar_" + row.userId
            x: row.compact ? (parent.width - width) / 2 : 16
            anchors.verticalCenter: parent.verticalCenter
            initials: row.initials
            avatarUrl: row.avatarUrl || ""
            isOnline: row.isOnline
            isSelected: row.isSelected
        }

        Item {
            visible: !row.compact
            anchors.left: avatar.right
            anchors.leftMargin: 16
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            height: 44

            Label {
                id: name
                anchors.left: parent.left
                anchors.right: time.left
                anchors.rightMargin: 8
                text: row.displayName
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 16
                font.bold: true
                color: Theme.onSurface
            }
            Label {
                id: time
                anchors.right: parent.right
                anchors.baseline: name.baseline
                text: row.timeText
                font.pixelSize: 12
                color: Theme.onSurfaceVariant
            }

            Item {
                id: previewBox
                anchors.left: parent.left
                anchors.right: badge.left
                anchors.rightMargin: 8
                anchors.bottom: parent.bottom
                height: 20
                clip: true

                Item {
                    id: preview
                    width: parent.width
                    height: parent.height

                    Label {
                        objectName: "previewText"
                        visible: row.hasLastMessage && row.isLastMsgDecrypted
                        width: parent.width
                        text: row.previewText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.italic: row.previewIsPlaceholder
                        color: Theme.onSurfaceVariant
                    }
                    Label {
                        visible: !row.hasLastMessage
                        text: "Нет сообщений"
                        color: Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.6)
                    }
                    Row {
                        visible: row.hasLastMessage && !row.isLastMsgDecrypted
                        spacing: 6
                        BusyIndicator {
                            width: 14
                            height: 14
                            padding: 0
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Label {
                            text: "Дешифровка..."
                            color: Theme.onSurfaceVariant
                        }
                    }
                }

                // The preview that leaves.
                Label {
                    id: ghost
                    width: parent.width
                    opacity: 0
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.onSurfaceVariant
                }
                NumberAnimation { id: leave; target: ghost; property: "opacity"; from: 1; to: 0; duration: 200 }

                ParallelAnimation {
                    id: enter
                    NumberAnimation { target: preview; property: "y"; from: previewBox.height * 0.15; to: 0; duration: 600; easing.type: Easing.OutCubic }
                    NumberAnimation { target: preview; property: "opacity"; from: 0; to: 1; duration: 600 }
                }
                Connections {
                    target: row
                    function onPreviewKeyChanged() {
                        ghost.text = row.shownLine
                        row.shownLine = row.previewLine
                        leave.restart()
                        enter.restart()
                    }
                }
            }

            Rectangle {
                id: badge
                objectName: "unreadBadge"
                visible: row.unreadCount > 0
                anchors.right: parent.right
                anchors.verticalCenter: previewBox.verticalCenter
                width: visible ? Math.max(20, count.implicitWidth + 12) : 0
                height: 20
                radius: 10
                color: Theme.primary
                Text {
                    id: count
                    anchors.centerIn: parent
                    text: row.unreadCount
                    color: "white"
                    font.pixelSize: 11
                    font.bold: true
                }
            }
        }
    }
}

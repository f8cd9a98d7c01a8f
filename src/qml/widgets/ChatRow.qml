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

    // True until the row is complete, while the list keeps it in its pool and while it hands it
    // another chat: the row then takes the chat's state at once, with nothing animating.
    property bool pooled: true
    ListView.onPooled: {
        pooled = true
        settle()
        avatar.finishChanges()
    }
    ListView.onReused: pooled = false

    // Pooled rows go unnamed, so that a lookup by name finds only the row on screen.
    objectName: pooled ? "" : "chatRow_" + userId
    height: 76
    padding: 0

    background: Rectangle {
        color: row.isSelected ? Qt.rgba(Theme.primaryContainer.r, Theme.primaryContainer.g, Theme.primaryContainer.b, 0.4)
             : row.hovered ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.04)
                           : "transparent"
        Behavior on color {
            enabled: !row.pooled
            ColorAnimation { duration: 150 }
        }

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
    // A function, not a binding: the key's change handler may run before such a binding caught up.
    function previewLine() {
        return !hasLastMessage ? "Нет сообщений" : !isLastMsgDecrypted ? "Дешифровка..." : previewText
    }
    property string shownLine
    // The line that fades out while the new one slides in.
    property string leavingLine

    Component.onCompleted: {
        shownLine = previewLine()
        pooled = false
    }

    // Text and state arrive as separate roles of one update, so the key can pass through a
    // mixed state (new state, old text): within one turn of the event loop only the first change
    // picks the leaving line.
    property bool changingPreview: false
    function endPreviewTurn() { changingPreview = false }

    onPreviewKeyChanged: {
        if (pooled) {
            settle()
            return
        }
        if (!changingPreview) {
            changingPreview = true
            Qt.callLater(endPreviewTurn)
            leavingLine = shownLine
            if (previewChange.item)
                previewChange.item.restart()
            else
                previewChange.active = true
        }
        shownLine = previewLine()
    }

    // Ends a preview change at once: the current line in place, no leaving line.
    function settle() {
        if (previewChange.item)
            previewChange.item.stop()
        previewChange.active = false
        preview.y = 0
        preview.opacity = 1
        shownLine = previewLine()
    }

    contentItem: Item {
        ContactAvatar {
            id: avatar
            objectName: row.pooled ? "" : "avatar_" + row.userId
            x: row.compact ? (parent.width - width) / 2 : 16
            anchors.verticalCenter: parent.verticalCenter
            initials: row.initials
            avatarUrl: row.avatarUrl || ""
            isOnline: row.isOnline
            isSelected: row.isSelected
            animated: !row.pooled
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
                textFormat: Text.PlainText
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
                textFormat: Text.PlainText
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
                        // Hidden, it lays out nothing: while the previews decrypt, that is every row.
                        text: visible ? row.previewText : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.italic: row.previewIsPlaceholder
                        color: Theme.onSurfaceVariant
                    }
                    // Most rows have a readable preview: the other two lines are made only when needed.
                    Loader {
                        active: !row.hasLastMessage || !row.isLastMsgDecrypted
                        sourceComponent: row.hasLastMessage ? decrypting : noMessages
                    }
                    Component {
                        id: noMessages
                        Label {
                            text: "Нет сообщений"
                            // Dimmed below the variant colour it would no longer read.
                            color: Theme.onSurfaceVariant
                            font.italic: true
                        }
                    }
                    // The indicator's parts in the line itself: every row shows this while the
                    // previews decrypt, and each item more is paid a dozen times in that frame.
                    Component {
                        id: decrypting
                        Label {
                            id: decryptingLine
                            leftPadding: 20
                            text: "Дешифровка..."
                            color: Theme.onSurfaceVariant
                            FrameClock {
                                id: clock
                                window: decryptingLine.Window.window
                                running: !row.pooled && decryptingLine.visible
                            }
                            SpinnerArc {
                                width: 14
                                height: 14
                                anchors.verticalCenter: parent.verticalCenter
                                strokeWidth: 2
                                color: Theme.primary
                                elapsed: clock.elapsed
                            }
                        }
                    }
                }

                // While the preview changes: the old line fading out over the new one sliding in.
                Loader {
                    id: previewChange
                    objectName: "previewChange"
                    active: false
                    sourceComponent: Label {
                        id: ghost
                        width: previewBox.width
                        opacity: 0
                        text: row.leavingLine
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.onSurfaceVariant

                        function restart() { change.restart() }
                        function stop() { change.stop() }
                        Component.onCompleted: change.start()

                        ParallelAnimation {
                            id: change
                            NumberAnimation { target: ghost; property: "opacity"; from: 1; to: 0; duration: 200 }
                            NumberAnimation { target: preview; property: "y"; from: previewBox.height * 0.15; to: 0; duration: 600; easing.type: Easing.OutCubic }
                            NumberAnimation { target: preview; property: "opacity"; from: 0; to: 1; duration: 600 }
                            onFinished: previewChange.active = false
                        }
                    }
                }
            }

            // Made only for a chat with unread messages; without, it takes no width.
            Loader {
                id: badge
                anchors.right: parent.right
                anchors.verticalCenter: previewBox.verticalCenter
                active: row.unreadCount > 0
                sourceComponent: Rectangle {
                    objectName: "unreadBadge"
                    width: Math.max(20, count.implicitWidth + 12)
                    height: 20
                    radius: 10
                    color: Theme.primary
                    Text {
                        id: count
                        anchors.centerIn: parent
                        text: row.unreadCount
                        color: Theme.onPrimary
                        font.pixelSize: 11
                        font.bold: true
                    }
                }
            }
        }
    }
}

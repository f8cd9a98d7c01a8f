import QtQuick
import Zanthorvale

// Media bubbles in their states, in a grid of columns, for the pictures and the taps.
Rectangle {
    id: host

    // Each a map of MessageBubble's properties plus "name" (the bubble's objectName) and
    // "active" (the bubble's own download runs).
    property var entries
    readonly property bool wide: width > 750
    readonly property date noon: new Date(2024, 2, 1, 12, 5)

    color: Theme.background

    Flow {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4
        flow: Flow.TopToBottom

        Repeater {
            model: host.entries
            MessageBubble {
                required property var modelData
                objectName: modelData.name
                width: implicitWidth
                windowWidth: host.wide ? 1200 : 420
                isWide: host.wide
                createdAt: host.noon
                messageId: modelData.id
                isMe: !!modelData.isMe
                status: modelData.status === undefined ? 2 : modelData.status
                messageType: modelData.messageType
                fileId: modelData.fileId || ""
                fileName: modelData.fileName || ""
                fileSize: modelData.fileSize === undefined ? null : modelData.fileSize
                localFile: modelData.localFile || ""
                autoDownload: modelData.autoDownload === undefined ? true : modelData.autoDownload
                transferProgress: modelData.progress === undefined ? null : modelData.progress
                Component.onCompleted: if (modelData.active) mediaState.handleDownload()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanthorvale

// The media body of a bubble by message type: a picture or video frame in a rounded box, a file
// row, a voice note, a round video note; before the file is here a placeholder with its size,
// while it moves a progress ring or bar. Taps fetch, stop, open the viewer or open the file.
Item {
    id: body

    required property BubbleMediaState media
    property int messageType: 0
    property bool isWide: false
    property int status: 2
    property string fileId: ""
    property var tempId: null
    property string fileName: ""
    property string localFile: ""
    property var transferProgress: null

    signal openMediaRequested()

    readonly property bool uploading: status === 0 || status === 1
    readonly property bool encrypting: status === 0
    readonly property real progressValue: transferProgress === null || transferProgress === undefined ? 0 : transferProgress

    implicitWidth: content.item ? content.item.implicitWidth : 0
    implicitHeight: content.item ? content.item.implicitHeight : 0

    Loader {
        id: content
        sourceComponent: body.messageType === 1 ? imagePreview
                       : body.messageType === 2 ? videoPreview
                       : body.messageType === 3 ? fileRow
                       : body.messageType === 4 ? videoNote
                       : body.messageType === 5 ? voiceNote : null
    }

    // The ring: a label, the fraction or a spin, and the transferred amount below.
    component CircularIndicator: Column {
        id: indicator
        property string label
        property bool indeterminate: false
        property real total: 0
        property real fraction: 0
        spacing: 10

        Item {
            objectName: "progressRing"
            width: 60
            height: 60
            anchors.horizontalCenter: parent.horizontalCenter
            CircleProgressPainter {
                anchors.fill: parent
                strokeWidth: 4
                trackColor: Qt.rgba(1, 1, 1, 0.24)
                progressColor: "white"
                progress: indicator.indeterminate ? 0.25 : indicator.fraction
                RotationAnimator on rotation {
                    from: 0
                    to: 360
                    duration: 1000
                    loops: Animation.Infinite
                    running: indicator.indeterminate && indicator.visible
                }
            }
            Column {
                anchors.centerIn: parent
                Text {
                    objectName: "ringPercent"
                    visible: !indicator.indeterminate
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: body.media.percentText(indicator.fraction)
                    color: "white"
                    font.pixelSize: 12
                    font.bold: true
                }
                Text {
                    objectName: "ringLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: indicator.label
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.bold: true
                    font.pixelSize: indicator.indeterminate ? 10 : 8
                }
            }
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: chipText.implicitWidth + 16
            height: chipText.implicitHeight + 6
            radius: 6
            color: Qt.rgba(0, 0, 0, 0.38)
            Text {
                id: chipText
                objectName: "ringTransferred"
                anchors.centerIn: parent
                text: body.media.transferredText(indicator.total, indicator.fraction)
                color: "white"
                font.pixelSize: 10
                font.weight: Font.DemiBold
            }
        }
    }

    // A dark layer with the transfer's progress; a tap asks to stop the bubble's own download.
    component ProgressOverlay: Rectangle {
        id: overlay
        property bool upload: false
        property bool encryption: false
        objectName: "progressOverlay"
        color: Qt.rgba(0, 0, 0, 0.5)
        readonly property bool bound: body.transferProgress !== null && body.transferProgress !== undefined
        // Each new value is reached in 150 ms from the one shown.
        property real shown: body.progressValue
        Behavior on shown {
            NumberAnimation { duration: 150 }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: body.media.handleStopDownload()
        }
        RingSpinner {
            objectName: "overlaySpinner"
            anchors.centerIn: parent
            visible: !overlay.upload && !body.media.hasLocalFile && !overlay.bound
        }
        CircularIndicator {
            anchors.centerIn: parent
            visible: overlay.upload || (!body.media.hasLocalFile && overlay.bound)
            label: overlay.upload ? (overlay.encryption ? "Шифрование" : "Отправка") : "Загрузка"
            indeterminate: false
            total: body.media.resolvedFileSize
            fraction: overlay.shown
        }
    }

    // What stands where a picture or video will be.
    component MediaPlaceholder: Item {
        id: placeholder
        property string icon
        property string label
        readonly property bool large: body.media.tooLarge
        objectName: "mediaPlaceholder"
        Component.onCompleted: body.media.resolveFileSize()
        Rectangle {
            anchors.fill: parent
            visible: !body.media.downloadActive
            color: Qt.rgba(0, 0, 0, 0.05)
            Column {
                anchors.centerIn: parent
                width: parent.width - 24
                spacing: 0
                ZvIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: placeholder.large ? "cloudDownload" : placeholder.icon
                    size: body.isWide ? 48 : 42
                    color: "white"
                    opacity: 0.7
                }
                Item { width: 1; height: 6 }
                Text {
                    objectName: "placeholderText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: (placeholder.large ? "Файл слишком большой" : placeholder.label)
                          + (body.media.resolvedFileSize < 1 ? " (Загрузка...)"
                                                              : " (" + body.media.formatBytes(body.media.resolvedFileSize) + ")")
                    color: "white"
                    font.weight: Font.Medium
                    font.pixelSize: body.isWide ? 13 : 12
                }
                Item { width: 1; height: 4 }
                Text {
                    objectName: "placeholderHint"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Нажмите для загрузки"
                    color: placeholder.large ? Qt.rgba(0, 0, 0, 0.54) : Qt.rgba(1, 1, 1, 0.7)
                    font.bold: true
                    font.pixelSize: body.isWide ? 11 : 10
                }
            }
        }
    }

    component SizeChip: Rectangle {
        objectName: "sizeChip"
        x: 8
        y: parent.height - height - 8
        width: chipRow.implicitWidth + 12
        height: chipRow.implicitHeight + 6
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.55)
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 2
            ZvIcon { name: "arrowDown"; size: 12; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "sizeChipText"
                anchors.verticalCenter: parent.verticalCenter
                text: body.media.formatBytes(body.media.resolvedFileSize)
                color: "white"
                font.pixelSize: 10
            }
        }
    }

    Component {
        id: imagePreview
        Rectangle {
            id: imageBox
            objectName: "imagePreview"
            readonly property size box: body.isWide ? body.media.wideBox : body.media.narrowBox
            readonly property bool here: body.media.hasLocalFile
            // Drawn once its size was read: a file that is no picture stays a placeholder.
            readonly property bool decodable: here && body.media.mediaWidth > 0
            implicitWidth: box.width
            implicitHeight: box.height
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.05)
            clip: true
            Component.onCompleted: body.media.resolveFileSize()

            Image {
                objectName: "picture"
                anchors.fill: parent
                visible: imageBox.decodable
                source: imageBox.decodable ? body.media.fileUrl(body.localFile) : ""
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                sourceSize: Qt.size(imageBox.box.width * 2, imageBox.box.height * 2)
            }
            MediaPlaceholder {
                anchors.fill: parent
                visible: !imageBox.decodable
                icon: "image"
                label: "Фото"
            }
            SizeChip {
                visible: !imageBox.here && !body.media.isDownloading && !body.uploading && body.media.resolvedFileSize > 0
            }
            ProgressOverlay {
                anchors.fill: parent
                visible: body.media.downloadActive || body.uploading
                upload: body.uploading
                encryption: body.encrypting
            }
            MouseArea {
                anchors.fill: parent
                z: -1
                onClicked: {
                    if (imageBox.here && !body.media.isDownloading && !body.uploading)
                        body.openMediaRequested()
                    else if (body.media.downloadActive || body.uploading)
                        body.media.handleStopDownload()
                    else if (imageBox.here)
                        body.openMediaRequested()
                    else
                        body.media.handleDownload()
                }
            }
        }
    }

    Component {
        id: videoPreview
        Item {
            id: videoItem
            implicitWidth: videoBox.width
            implicitHeight: videoBox.height + 4
            readonly property bool here: body.media.hasLocalFile
            Rectangle {
                id: videoBox
                objectName: "videoPreview"
                readonly property size box: body.isWide ? body.media.wideBox : body.media.narrowBox
                width: box.width
                height: box.height
                radius: 12
                color: Qt.rgba(0, 0, 0, 0.1)
                clip: true

                Image {
                    objectName: "thumbnail"
                    anchors.fill: parent
                    visible: videoItem.here && !body.uploading
                    source: visible ? body.media.thumbnailUrl : ""
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
                RingSpinner {
                    anchors.centerIn: parent
                    visible: videoItem.here && !body.uploading && body.media.thumbnailUrl === ""
                    progressColor: "white"
                }
                ZvIcon {
                    objectName: "playIcon"
                    anchors.centerIn: parent
                    visible: videoItem.here && !body.uploading
                    name: "play"
                    size: body.isWide ? 52 : 44
                    color: "white"
                    opacity: 0.9
                }
                MediaPlaceholder {
                    anchors.fill: parent
                    visible: !videoItem.here || body.uploading
                    icon: "videocam"
                    label: "Видео"
                }
                SizeChip {
                    visible: !videoItem.here && !body.media.isDownloading && !body.uploading && body.media.resolvedFileSize > 0
                }
                ProgressOverlay {
                    anchors.fill: parent
                    visible: body.media.isDownloading || body.uploading
                    upload: body.uploading
                    encryption: body.encrypting
                }
                MouseArea {
                    anchors.fill: parent
                    z: -1
                    onClicked: {
                        if (body.media.downloadActive || body.uploading)
                            body.media.handleStopDownload()
                        else if (videoItem.here)
                            body.openMediaRequested()
                        else
                            body.media.handleDownload()
                    }
                }
            }
        }
    }

    Component {
        id: fileRow
        Rectangle {
            id: row
            objectName: "fileRow"
            readonly property bool here: body.media.hasLocalFile
            readonly property bool moving: body.media.downloadActive || body.uploading
            readonly property string statusLabel: body.status === 0 ? "Шифрование" : body.status === 1 ? "Отправка"
                                                : body.media.downloadActive ? "Загрузка" : ""
            implicitWidth: body.isWide ? 340 : 260
            implicitHeight: rowContent.implicitHeight + 20
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.04)
            Component.onCompleted: body.media.resolveFileSize()

            MouseArea {
                anchors.fill: parent
                onClicked: row.here ? body.media.openFile() : body.media.handleDownload()
            }
            Row {
                id: rowContent
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 10
                Item {
                    width: body.isWide ? 42 : 38
                    height: width
                    anchors.verticalCenter: parent.verticalCenter
                    ZvIcon { anchors.fill: parent; size: parent.width; name: "document"; color: "white"; opacity: 0.7 }
                    ZvIcon {
                        objectName: "fileDownloadBadge"
                        visible: !row.here && !body.media.downloadActive && !body.uploading
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        name: "arrowDown"
                        size: body.isWide ? 18 : 16
                        color: "white"
                    }
                }
                Column {
                    width: parent.width - (body.isWide ? 42 : 38) - 20 - button.width
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "fileName"
                        width: parent.width
                        text: body.fileName !== "" ? body.fileName : "Файл"
                        textFormat: Text.PlainText
                        color: "white"
                        font.bold: true
                        font.pixelSize: body.isWide ? 14.5 : 13
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Item {
                        width: parent.width
                        height: Math.max(sizeText.implicitHeight, statusText.implicitHeight)
                        Text {
                            id: sizeText
                            objectName: "fileSize"
                            width: parent.width - statusText.implicitWidth - 6
                            text: body.media.formatBytes(body.media.resolvedFileSize)
                            color: Qt.rgba(1, 1, 1, 0.7)
                            font.pixelSize: body.isWide ? 12 : 11
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                        }
                        Text {
                            id: statusText
                            objectName: "fileStatus"
                            anchors.right: parent.right
                            text: row.statusLabel
                            color: Qt.rgba(1, 1, 1, 0.7)
                            font.pixelSize: body.isWide ? 12 : 11
                            maximumLineCount: 2
                        }
                    }
                    Item { width: 1; height: row.moving ? 6 : 0 }
                    ProgressBar {
                        objectName: "fileProgress"
                        visible: row.moving
                        width: parent.width
                        height: 3
                        from: 0
                        to: 1
                        value: body.progressValue
                        indeterminate: body.progressValue <= 0
                        Material.accent: "white"
                    }
                }
                Item {
                    id: button
                    width: body.isWide ? 36 : 32
                    height: width
                    anchors.verticalCenter: parent.verticalCenter
                    readonly property bool download: !row.here && !body.media.downloadActive && !body.uploading
                    readonly property bool cancel: !row.here && body.media.downloadActive && !body.uploading
                    visible: download || cancel
                    ZvIcon {
                        objectName: button.download ? "downloadButton" : "cancelButton"
                        anchors.centerIn: parent
                        name: button.download ? "arrowDown" : "close"
                        size: body.isWide ? 24 : 20
                        color: "white"
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: button.download ? body.media.handleDownload() : body.media.handleStopDownload()
                    }
                }
            }
        }
    }

    Component {
        id: voiceNote
        Item {
            id: voice
            readonly property bool here: body.localFile !== "" && body.media.hasLocalFile
            implicitWidth: here ? (body.isWide ? 290 : 250) : (body.isWide ? 280 : 240)
            implicitHeight: here ? player.height + 8 : fetchRow.implicitHeight + 16

            Loader {
                id: player
                active: voice.here
                x: 4
                y: 4
                width: parent.width - 8
                opacity: body.status === 1 ? 0.5 : 1
                enabled: body.status !== 1
                sourceComponent: InlineVoiceNotePlayer {
                    objectName: "voice_note_" + (body.fileId !== "" ? body.fileId : body.tempId)
                    filePath: body.localFile
                    isWide: body.isWide
                }
            }
            MouseArea {
                objectName: "voiceFetch"
                visible: !voice.here
                anchors.fill: parent
                onClicked: body.media.handleDownload()
            }
            Row {
                id: fetchRow
                visible: !voice.here
                x: 12
                y: 8
                spacing: 12
                Item {
                    width: 28
                    height: 28
                    anchors.verticalCenter: parent.verticalCenter
                    RingSpinner {
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        strokeWidth: 2.5
                        progressColor: "white"
                        visible: body.media.downloadActive
                    }
                    ZvIcon {
                        visible: !body.media.downloadActive
                        anchors.centerIn: parent
                        name: "arrowDown"
                        size: 28
                        color: "white"
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        text: "Голосовое сообщение"
                        color: "white"
                        font.weight: Font.Medium
                        font.pixelSize: body.isWide ? 15 : 14
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "voiceHint"
                        text: body.media.downloadActive ? "Загрузка..." : "Нажмите для скачивания"
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pixelSize: body.isWide ? 12 : 11
                    }
                }
            }
        }
    }

    Component {
        id: videoNote
        Item {
            id: note
            readonly property bool hasFile: body.localFile !== ""
            readonly property bool active: hasFile && ActiveVideoPathNotifier.value === body.localFile
            readonly property bool moving: body.media.isDownloading || body.uploading
            property real diameter: active ? (body.isWide ? 300 : 260) : (body.isWide ? 190 : 160)
            Behavior on diameter {
                NumberAnimation { duration: 250 }
            }
            implicitWidth: diameter
            implicitHeight: diameter

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.12)
            }
            Loader {
                anchors.fill: parent
                active: note.hasFile
                sourceComponent: InlineVideoNotePlayer {
                    videoPath: body.localFile
                    isWide: body.isWide
                }
            }
            Rectangle {
                visible: !note.hasFile
                anchors.fill: parent
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.54)
                ZvIcon { anchors.centerIn: parent; name: "play"; size: body.isWide ? 54 : 48; color: "white" }
            }
            Rectangle {
                objectName: "videoNoteFetch"
                visible: !note.hasFile && !note.moving
                anchors.fill: parent
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.4)
                ZvIcon { anchors.centerIn: parent; name: "arrowDown"; size: body.isWide ? 42 : 36; color: "white" }
            }
            ProgressOverlay {
                visible: note.moving
                anchors.fill: parent
                radius: width / 2
                upload: body.uploading
                encryption: body.encrypting
            }
            MouseArea {
                anchors.fill: parent
                enabled: note.moving || !note.hasFile
                onClicked: note.moving ? body.media.handleStopDownload() : body.media.handleDownload()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanthorvale

// A conversation's picture or video on black, over the whole window: pictures zoom and pan,
// videos play at once with a control bar, keys and a long press for double speed.
Rectangle {
    id: viewer
    objectName: "mediaViewer"

    property var items
    property int initialIndex: 0
    // Leaves the viewer; by default the root navigator's page goes.
    property var closeAction: function() { Navigator.pop() }

    readonly property alias viewerState: viewerState
    // What only a video shows is made for a video: a picture opens without it.
    readonly property bool showsVideo: viewerState.isVideoAt(viewerState.currentIndex)

    color: "black"
    focus: true

    MediaViewerState {
        id: viewerState
        items: viewer.items
        initialIndex: viewer.initialIndex
        videoOutput: pager.currentItem ? pager.currentItem.videoOutput : null
    }

    Component.onCompleted: forceActiveFocus()
    Component.onDestruction: viewerState.close()

    Keys.onPressed: event => { event.accepted = viewerState.handleKey(event.key) }

    ListView {
        id: pager
        objectName: "pager"
        anchors.fill: parent
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 0
        model: viewer.items ? viewer.items.length : 0
        currentIndex: viewerState.currentIndex
        interactive: count > 1
        onCurrentIndexChanged: viewerState.pageChanged(currentIndex)

        delegate: Item {
            id: page
            required property int index
            readonly property bool isVideo: viewerState.isVideoAt(index)
            readonly property bool isCurrent: ListView.isCurrentItem
            readonly property var videoOutput: isCurrent && isVideo ? videoLoader.item : null
            width: pager.width
            height: pager.height

            // A picture, contained, zoomed between 0.8 and 4 and panned.
            Flickable {
                id: zoomArea
                objectName: "pictureArea"
                visible: !page.isVideo
                anchors.fill: parent
                contentWidth: width * picture.scale
                contentHeight: height * picture.scale
                interactive: picture.scale > 1
                clip: true
                Image {
                    id: picture
                    objectName: "viewerPicture"
                    // Decoded for twice the page (for zooming), never above its own size; a
                    // large JPEG shows a quick eighth first and is decoded in full after it, and a
                    // small picture is decoded at once.
                    readonly property bool sized: !page.isVideo && zoomArea.width > 0 && zoomArea.height > 0
                    readonly property size previewSize: sized
                        ? viewerState.picturePreviewSize(page.index, 2 * zoomArea.width, 2 * zoomArea.height)
                        : Qt.size(0, 0)
                    readonly property bool previewFirst: previewSize.width > 0
                    readonly property bool previewDone: preview.status === Image.Ready || preview.status === Image.Error
                    width: zoomArea.width
                    height: zoomArea.height
                    x: (zoomArea.contentWidth - width) / 2
                    y: (zoomArea.contentHeight - height) / 2
                    source: sized && (!previewFirst || previewDone) ? viewerState.urlAt(page.index) : ""
                    fillMode: Image.PreserveAspectFit
                    asynchronous: !sized || !viewerState.pictureDecodesAtOnce(page.index)
                    sourceSize: sized ? viewerState.pictureSourceSize(page.index, 2 * zoomArea.width, 2 * zoomArea.height)
                                      : Qt.size(0, 0)
                    Image {
                        id: preview
                        objectName: "viewerPreview"
                        anchors.fill: parent
                        visible: picture.status !== Image.Ready
                        source: picture.previewFirst ? viewerState.urlAt(page.index) : ""
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        sourceSize: picture.previewSize
                    }
                }
                PinchHandler {
                    target: picture
                    minimumScale: 0.8
                    maximumScale: 4
                    minimumRotation: 0
                    maximumRotation: 0
                }
                WheelHandler {
                    onWheel: event => {
                        const factor = event.angleDelta.y > 0 ? 1.1 : 1 / 1.1
                        picture.scale = Math.max(0.8, Math.min(4, picture.scale * factor))
                    }
                }
            }

            Loader {
                id: videoLoader
                anchors.centerIn: parent
                active: page.isVideo && page.isCurrent
                width: Math.min(parent.width, parent.height * viewerState.aspectRatio)
                height: width / viewerState.aspectRatio
                // Its own file: the multimedia module is loaded for the first video only.
                source: active ? "MediaViewerVideo.qml" : ""
                onLoaded: item.shown = Qt.binding(() => viewerState.videoReady)
            }
            Loader {
                objectName: "viewerSpinner"
                anchors.centerIn: parent
                active: page.isVideo
                visible: page.isVideo && page.isCurrent && !viewerState.hasVideoError && !viewerState.videoReady
                sourceComponent: RingSpinner { progressColor: "white" }
            }
            Loader {
                objectName: "videoErrorFallback"
                anchors.centerIn: parent
                active: page.isVideo
                visible: page.isVideo && page.isCurrent && viewerState.hasVideoError
                sourceComponent: Column {
                    spacing: 10
                    ZvIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "playOff"
                        size: 56
                        color: "white"
                        opacity: 0.7
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Видео не воспроизводится на этом устройстве"
                        color: Qt.rgba(1, 1, 1, 0.7)
                        horizontalAlignment: Text.AlignHCenter
                    }
                    Button {
                        id: externalButton
                        objectName: "externalPlayerButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        flat: true
                        leftPadding: 16
                        rightPadding: 16
                        text: "Открыть внешним плеером"
                        contentItem: Row {
                            spacing: 8
                            ZvIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "openExternal"
                                size: 20
                                color: "white"
                                opacity: 0.7
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: externalButton.text
                                color: Qt.rgba(1, 1, 1, 0.7)
                                font: externalButton.font
                            }
                        }
                        background: Rectangle {
                            implicitHeight: 44
                            radius: 22
                            color: externalButton.down ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                            border.color: Qt.rgba(1, 1, 1, 0.5)
                        }
                        onClicked: viewerState.openExternally(viewerState.pathAt(page.index))
                    }
                }
            }
        }
    }

    // Taps anywhere toggle the overlays; a long press switches the speed.
    TapHandler {
        objectName: "viewerTaps"
        onTapped: viewerState.toggleUI()
        onLongPressed: viewerState.longPress()
    }

    // The large play or pause button.
    Loader {
        objectName: "centerPlayButton"
        active: viewer.showsVideo
        visible: viewerState.showControls && viewerState.videoReady
        anchors.centerIn: parent
        sourceComponent: Rectangle {
            width: 96
            height: 96
            radius: 48
            color: Qt.rgba(0, 0, 0, 0.38)
            ZvIcon {
                anchors.centerIn: parent
                name: viewerState.isPlaying ? "pause" : "play"
                size: 64
                color: "white"
            }
            TapHandler { onTapped: viewerState.togglePlay() }
        }
    }

    Item {
        visible: viewerState.showControls
        x: 16
        y: 10
        width: parent.width - 32
        height: 40
        ZvIcon {
            objectName: "viewerClose"
            anchors.verticalCenter: parent.verticalCenter
            name: "close"
            size: 28
            color: "white"
            TapHandler { onTapped: { viewerState.close(); viewer.closeAction() } }
        }
        ZvIcon {
            objectName: "viewerRotate"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "screenRotation"
            size: 26
            color: "white"
            TapHandler { onTapped: viewerState.toggleOrientation() }
        }
    }

    // The control bar.
    Loader {
        objectName: "videoControls"
        active: viewer.showsVideo
        visible: viewerState.showControls && viewerState.videoReady
        x: 16
        width: parent.width - 32
        y: parent.height - height - 10
        sourceComponent: Rectangle {
            height: barRow.implicitHeight + 8
            radius: 30
            color: Qt.rgba(0, 0, 0, 0.54)
            Row {
                id: barRow
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 16
                spacing: 0
                ZvIcon {
                    objectName: "barPlayButton"
                    anchors.verticalCenter: parent.verticalCenter
                    name: viewerState.isPlaying ? "pause" : "play"
                    size: 28
                    color: "white"
                    TapHandler { onTapped: viewerState.togglePlay() }
                }
                Slider {
                    id: seekBar
                    objectName: "seekBar"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 28 - 8 - timeLabel.implicitWidth - 8
                    from: 0
                    to: Math.max(1, viewerState.duration)
                    value: Math.max(0, Math.min(viewerState.position, to))
                    Material.accent: "white"
                    onMoved: viewerState.seekTo(Math.round(value))
                    background: Rectangle {
                        x: seekBar.leftPadding
                        y: seekBar.topPadding + seekBar.availableHeight / 2 - height / 2
                        width: seekBar.availableWidth
                        height: 4
                        radius: 2
                        color: Qt.rgba(1, 1, 1, 0.3)
                        Rectangle {
                            width: seekBar.visualPosition * parent.width
                            height: parent.height
                            radius: 2
                            color: Qt.rgba(1, 1, 1, 0.6)
                        }
                    }
                    handle: Rectangle {
                        x: seekBar.leftPadding + seekBar.visualPosition * (seekBar.availableWidth - width)
                        y: seekBar.topPadding + seekBar.availableHeight / 2 - height / 2
                        width: 12
                        height: 12
                        radius: 6
                        color: "white"
                    }
                }
                Item { width: 8; height: 1 }
                Text {
                    id: timeLabel
                    objectName: "timeText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: viewerState.timeText
                    color: "white"
                    font.pixelSize: 12
                    font.bold: true
                }
            }
        }
    }
}

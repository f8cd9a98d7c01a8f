import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Zanthorvale

// The offer of a newer version under the chat list: its size, and while it downloads the progress
// and a cancel button.
Item {
    id: banner
    objectName: "updateBanner"

    required property SelfUpdate update
    // Text and bar in the colour that reads on the orange card.
    readonly property color ink: Theme.readableOn("#FF7043")

    implicitHeight: card.implicitHeight + 4 + 12

    DropShadow {
        anchors.fill: card
        source: cardShape
        radius: 10
        samples: 21
        verticalOffset: 3
        color: Qt.rgba(0, 0, 0, 0.3)
        transparentBorder: true
    }

    Item {
        id: card
        x: 16
        y: 4
        width: banner.width - 32
        implicitHeight: content.implicitHeight + 28
        height: implicitHeight

        Rectangle {
            id: cardShape
            anchors.fill: parent
            radius: 12
            visible: false
        }
        LinearGradient {
            anchors.fill: parent
            source: cardShape
            start: Qt.point(0, 0)
            end: Qt.point(width, height)
            gradient: Gradient {
                GradientStop { position: 0; color: "#FB8C00" }
                GradientStop { position: 1; color: "#FF7043" }
            }
        }

        ColumnLayout {
            id: content
            x: 16
            y: 14
            width: parent.width - 32
            spacing: 0

            // Beside the button while the title fits in two lines there, else above it: the size
            // at the title's end must stay in view.
            GridLayout {
                id: titleRow
                // Laid out as it would be beside the button.
                readonly property bool stacked: sideProbe.lineCount > 2
                Layout.fillWidth: true
                columns: stacked ? 1 : 2
                columnSpacing: 12
                rowSpacing: 8

                Text {
                    id: sideProbe
                    visible: false
                    width: content.width - action.implicitWidth - titleRow.columnSpacing
                    text: banner.update.shownTitle
                    font.pixelSize: 16
                    font.bold: true
                    wrapMode: Text.Wrap
                }

                Label {
                    objectName: "updateTitle"
                    Layout.fillWidth: true
                    text: banner.update.shownTitle
                    color: banner.ink
                    font.pixelSize: 16
                    font.bold: true
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Button {
                    id: action
                    objectName: "updateButton"
                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                    text: banner.update.buttonText
                    flat: true
                    onClicked: banner.update.pressButton()
                    contentItem: Label {
                        text: action.text
                        color: banner.ink
                        font.bold: true
                        font.pixelSize: 14
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitHeight: 36
                        radius: 8
                        color: Qt.rgba(banner.ink.r, banner.ink.g, banner.ink.b, action.down ? 0.24 : 0.12)
                    }
                }
            }

            ProgressBar {
                id: bar
                objectName: "updateProgress"
                visible: banner.update.isDownloadingUpdate
                Layout.topMargin: 12
                Layout.fillWidth: true
                value: banner.update.updateProgress
                background: Rectangle {
                    implicitHeight: 4
                    radius: 2
                    color: Qt.rgba(banner.ink.r, banner.ink.g, banner.ink.b, 0.54)
                }
                contentItem: Item {
                    implicitHeight: 4
                    Rectangle {
                        width: bar.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: banner.ink
                    }
                }
            }

            Label {
                objectName: "updateBytes"
                visible: banner.update.isDownloadingUpdate
                Layout.topMargin: 8
                Layout.fillWidth: true
                text: banner.update.shownBytesText
                color: banner.ink
                font.pixelSize: 14
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}

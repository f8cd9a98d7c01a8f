import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Zanthorvale

// The first screen: logo, title and status line while the start-up sequence runs.
Page {
    id: page

    background: Rectangle { color: Theme.background }

    SplashScreenState {
        id: state
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        opacity: state.fadeValue

        Item { Layout.fillHeight: true }
        Item { Layout.fillHeight: true }

        // The outline chat bubble.
        Item {
            objectName: "splashLogo"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 80
            implicitHeight: 80
            scale: state.pulseValue
            layer.enabled: true
            layer.samples: 4

            Shape {
                width: 24
                height: 24
                transform: Scale { xScale: 80 / 24; yScale: 80 / 24 }

                ShapePath {
                    strokeColor: Theme.primary
                    strokeWidth: 2
                    fillColor: "transparent"
                    joinStyle: ShapePath.RoundJoin
                    PathSvg { path: "M 5 3 H 19 Q 21 3 21 5 V 15 Q 21 17 19 17 H 6.6 L 3 20.6 V 5 Q 3 3 5 3 Z" }
                }
            }
        }

        Item { implicitHeight: 24 }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Zanthorvale"
            color: Theme.primary
            font.pixelSize: 32
            font.bold: true
            font.letterSpacing: 1.2
        }

        Item { implicitHeight: 80 }

        Item {
            Layout.fillWidth: true
            implicitHeight: 40

            Label {
                anchors.centerIn: parent
                width: parent.width - 48
                wrapMode: Text.WordWrap
                text: state.outgoingStatus
                textFormat: Text.PlainText
                opacity: 1 - state.statusBlend
                color: Theme.outline
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
            }
            Label {
                objectName: "splashStatus"
                anchors.centerIn: parent
                width: parent.width - 48
                wrapMode: Text.WordWrap
                text: state.incomingStatus
                textFormat: Text.PlainText
                opacity: state.statusBlend
                color: Theme.outline
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
            }
        }

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: true
            Material.accent: Theme.primary
        }

        Item { Layout.fillHeight: true }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Made by Velquorath"
            color: Theme.outline
            font.pixelSize: 12
        }

        Item { Layout.fillHeight: true }
    }
}

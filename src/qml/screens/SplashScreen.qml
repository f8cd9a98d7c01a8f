import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// The first screen: logo, title and status line while the start-up sequence runs.
Page {
    id: page

    background: Rectangle { color: Theme.background }

    SplashScreenState {
        id: state
    }

    // The fade, the pulse and the status line move on once the last frame is on screen.
    FrameClock {
        window: page.Window.window
        running: true
        onElapsedChanged: state.advance()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        opacity: state.fadeValue

        Item { Layout.fillHeight: true }
        Item { Layout.fillHeight: true }

        // The outline chat bubble, drawn once at twice its size so that the pulse stays sharp: a
        // picture costs the first frames less than a shape smoothed by multisampling.
        Image {
            objectName: "splashLogo"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 80
            Layout.preferredHeight: 80
            scale: state.pulseValue
            sourceSize: Qt.size(160, 160)
            smooth: true
            source: "data:image/svg+xml;utf8," + encodeURIComponent(
                        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                        + "<path d='M 5 3 H 19 Q 21 3 21 5 V 15 Q 21 17 19 17 H 6.6 L 3 20.6 V 5 Q 3 3 5 3 Z' "
                        + "fill='none' stroke='" + String(Theme.primary) + "' stroke-width='2' "
                        + "stroke-linejoin='round'/></svg>")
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

        PacedSpinner {
            objectName: "splashSpinner"
            Layout.alignment: Qt.AlignHCenter
            color: Theme.primary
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

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanthorvale

// A made-up conversation drawn once where nothing of it shows, so that the first chat opened
// finds its rows' and bubbles' types made and its materials' shaders built (see ChatWarmup): the
// rows as the conversation's list makes them, under a glass panel with what the input bar draws.
// It takes no input, and none of its items bears a name that the conversation's own use.
Item {
    id: scene

    required property ChatWarmup warmup

    objectName: "chatWarmupScene"
    enabled: false
    // As the conversation's body: what is drawn inside a clip is drawn with other pipelines.
    clip: true

    Item {
        id: backdrop
        anchors.fill: parent

        ListView {
            anchors.fill: parent
            interactive: false
            verticalLayoutDirection: ListView.BottomToTop
            model: scene.warmup.rows
            reuseItems: true
            topMargin: 8
            bottomMargin: 84
            delegate: ChatMessageItem {
                width: ListView.view.width
                isWide: scene.width > 750
            }
            Component.onCompleted: scene.warmup.sceneMade()
        }
    }

    GlassPanel {
        backdrop: backdrop
        radius: 18
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: 54

        Row {
            anchors.fill: parent
            anchors.margins: 8
            spacing: 4
            RoundButton {
                width: 38
                height: 38
                flat: true
                padding: 0
                contentItem: Item { ZvIcon { anchors.centerIn: parent; name: "attach"; size: 22; color: Theme.onSurfaceVariant } }
            }
            TextArea {
                width: parent.width - 2 * 42
                placeholderText: "Сообщение..."
                font.pixelSize: 15
                background: null
                color: Theme.onSurface
                placeholderTextColor: Theme.onSurfaceVariant
            }
            Rectangle {
                width: 38
                height: 38
                radius: 19
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
                ZvIcon { anchors.centerIn: parent; name: "mic"; size: 20; color: Theme.primary }
            }
        }
    }
}

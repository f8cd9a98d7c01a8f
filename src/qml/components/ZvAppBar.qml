import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// The app bar of a page: the accent colour with white text and no shadow; actions go on the right.
ToolBar {
    id: bar

    property string title
    property bool backVisible: false
    // No fill: the bold title and the arrow stand on the page's own background.
    property bool transparent: false
    default property alias actions: actionsRow.data

    signal backClicked()

    Material.background: transparent ? "transparent" : Theme.appBarBackground
    Material.foreground: transparent ? Theme.onBackground : Theme.appBarForeground
    Material.elevation: 0

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ToolButton {
            objectName: "backButton"
            visible: bar.backVisible
            text: "\u2190"
            font.pixelSize: 22
            onClicked: bar.backClicked()
        }
        Label {
            Layout.fillWidth: true
            leftPadding: bar.backVisible ? 4 : 16
            text: bar.title
            textFormat: Text.PlainText
            elide: Label.ElideRight
            font.pixelSize: 20
            font.bold: bar.transparent
            color: bar.transparent ? Theme.onBackground : Theme.appBarForeground
        }
        RowLayout {
            id: actionsRow
            spacing: 0
        }
    }
}

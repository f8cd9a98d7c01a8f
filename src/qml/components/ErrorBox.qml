import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// A failure shown in place: a red-tinted rounded box with an icon and the text.
Rectangle {
    id: box

    property alias text: label.text
    property bool showIcon: true

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 24
    radius: 12
    color: Qt.rgba(Theme.errorContainer.r, Theme.errorContainer.g, Theme.errorContainer.b, 0.3)
    border.color: Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.25)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Rectangle {
            visible: box.showIcon
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 22
            implicitHeight: 22
            radius: 11
            color: Theme.error
            Label {
                anchors.centerIn: parent
                text: "!"
                color: Theme.onError
                font.bold: true
                font.pixelSize: 14
            }
        }
        Label {
            id: label
            Layout.fillWidth: true
            horizontalAlignment: box.showIcon ? Text.AlignLeft : Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.onErrorContainer
        }
    }
}

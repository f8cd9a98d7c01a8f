import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// The header of a sign-in screen: icon, title and an optional line. When the screen opens it
// fades in and slides up from 0.3 of its height below its place, over 900 ms.
Item {
    id: header
    objectName: "entranceHeader"

    property string icon
    property string title
    property string subtitle

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    opacity: 0

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12
        transform: Translate { id: slide; y: 0.3 * header.height }

        ZvIcon {
            Layout.alignment: Qt.AlignHCenter
            name: header.icon
            size: 80
            color: Theme.primary
        }
        Label {
            objectName: "headerTitle"
            Layout.fillWidth: true
            text: header.title
            color: Theme.primary
            font.pixelSize: 28
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            visible: header.subtitle !== ""
            text: header.subtitle
            color: Theme.outline
            font.pixelSize: 16
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }

    ParallelAnimation {
        running: true
        NumberAnimation {
            target: header
            property: "opacity"
            from: 0
            to: 1
            duration: 900
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.42, 0, 1, 1, 1, 1]
        }
        NumberAnimation {
            target: slide
            property: "y"
            from: 0.3 * header.height
            to: 0
            duration: 900
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.4, 0, 0.2, 1, 1, 1]
        }
    }
}

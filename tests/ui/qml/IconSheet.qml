import QtQuick
import Zanthorvale

// Every icon name once, drawn in black on white, one cell each.
Rectangle {
    id: sheet

    property var names

    color: "white"

    Flow {
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        Repeater {
            model: sheet.names

            ZvIcon {
                required property string modelData
                objectName: "icon_" + modelData
                name: modelData
                size: 32
                color: "black"
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// The attach button's menu at the point where it was pressed: the gallery and any file.
Menu {
    id: menu

    // Called with "gallery" or "file"; closing the menu calls nothing.
    property var chosen: null

    function chooseValue(value) {
        close()
        if (chosen)
            chosen(value)
    }

    component Entry: MenuItem {
        id: entry
        property string value
        property string iconName
        objectName: "attach_" + value
        implicitHeight: 48
        onTriggered: menu.chooseValue(value)
        contentItem: RowLayout {
            spacing: 12
            ZvIcon { name: entry.iconName; size: 22; color: Theme.primary }
            Label {
                Layout.fillWidth: true
                text: entry.text
                color: Theme.onSurface
                font.pixelSize: 15
            }
        }
    }

    Entry { text: "Галерея"; value: "gallery"; iconName: "image" }
    Entry { text: "Файлы"; value: "file"; iconName: "document" }
}

import QtQuick
import QtQuick.Controls
import Zanthorvale

// Stands in for a screen that is not built yet.
Page {
    id: page

    property string routeName

    background: Rectangle { color: Theme.background }

    Label {
        anchors.centerIn: parent
        text: page.routeName
        color: Theme.onBackground
        font.pixelSize: 20
    }
}

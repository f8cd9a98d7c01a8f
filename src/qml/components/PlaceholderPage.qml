import QtQuick
import QtQuick.Controls
import Zanthorvale

// Stands in for a screen that is not built yet.
Page {
    id: page

    property string routeName
    // The main window's route is opened on a chat; the stand-in takes the id and ignores it.
    property var targetChatId: null

    background: Rectangle { color: Theme.background }

    Label {
        anchors.centerIn: parent
        text: page.routeName
        color: Theme.onBackground
        font.pixelSize: 20
    }
}

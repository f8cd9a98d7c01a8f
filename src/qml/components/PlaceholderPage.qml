import QtQuick
import QtQuick.Controls
import Zanthorvale

// Stands in for a screen that is not built yet.
Page {
    id: page

    property string routeName

    background: Rectangle { color: Theme.background }

    // Pushed onto a stack, it has a way back.
    header: Loader {
        active: page.StackView.index > 0
        sourceComponent: ZvAppBar {
            title: page.routeName
            backVisible: true
            onBackClicked: Navigator.backFrom(page)
        }
    }

    Label {
        anchors.centerIn: parent
        text: page.routeName
        color: Theme.onBackground
        font.pixelSize: 20
    }
}

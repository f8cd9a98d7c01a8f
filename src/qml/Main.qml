import QtQuick
import QtQuick.Controls
import Zanthorvale

ZvWindow {
    id: window
    width: 1100
    height: 720
    visible: true
    title: "Zanthorvale"

    RootStack {
        objectName: "rootStack"
        anchors.fill: parent
        initialRoute: "/splash"
    }

    // Above dialogs and sheets too: a page closing inside a dialog still tells the user.
    SnackBarHost {
        parent: Overlay.overlay
        anchors.fill: parent
    }
}

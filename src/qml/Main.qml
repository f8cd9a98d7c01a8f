import QtQuick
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

    SnackBarHost {
        anchors.fill: parent
    }
}

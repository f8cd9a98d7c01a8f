import QtQuick
import Zanthorvale

// The main window's screen with the snack bars over it, as Main.qml stacks them.
Item {
    ContactsScreen {
        anchors.fill: parent
    }
    SnackBarHost {
        anchors.fill: parent
    }
}

import QtQuick
import QtQuick.Controls
import Zanthorvale

// Draws the current snack bar of the SnackBar queue at the bottom of its parent.
Item {
    id: host

    function show(text) { SnackBar.show(text) }

    z: 100

    Rectangle {
        id: bar
        objectName: "snackBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.horizontalCenterOffset: SnackBar.floating ? (SnackBar.leftMargin - SnackBar.rightMargin) / 2 : 0
        anchors.bottom: parent.bottom
        anchors.bottomMargin: SnackBar.showing ? (SnackBar.floating ? SnackBar.bottomMargin : 12) : -height
        width: SnackBar.floating ? parent.width - SnackBar.leftMargin - SnackBar.rightMargin
                                 : Math.min(parent.width - 24, 640)
        height: label.implicitHeight + 28
        radius: 4
        color: SnackBar.isError ? "#FF5252" : Theme.inverseSurface
        opacity: SnackBar.showing ? 1 : 0
        visible: opacity > 0

        Behavior on opacity { NumberAnimation { duration: 200 } }
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        Label {
            id: label
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            text: SnackBar.text
            textFormat: Text.PlainText
            color: SnackBar.isError ? Theme.readableOn("#FF5252") : Theme.inverseOnSurface
            wrapMode: Text.Wrap
        }

        TapHandler { onTapped: SnackBar.dismiss() }
    }
}

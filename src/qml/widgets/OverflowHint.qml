import QtQuick
import QtQuick.Controls
import Zanthorvale

// Over a list's lower edge while more of it lies below: a fade into the colour behind the list,
// so that a row cut by the edge reads as one that goes on. Put it beside the Flickable.
Item {
    id: hint
    objectName: "overflowHint"

    required property Flickable flickable
    // What the list stands on.
    property color base: Theme.background

    anchors.left: flickable.left
    anchors.right: flickable.right
    anchors.bottom: flickable.bottom
    height: 40
    // The list is longer than its view, once its layout has settled: a dialog that follows its
    // page passes through other heights first, and a scroll bar shown once stays for seconds.
    property bool overflows: false
    readonly property bool longer: flickable.height > 0 && flickable.contentHeight > flickable.height + 0.5
    onLongerChanged: settle.restart()
    Component.onCompleted: settle.restart()
    Timer {
        id: settle
        interval: 150
        onTriggered: hint.overflows = hint.longer
    }

    visible: overflows && !flickable.atYEnd

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(hint.base.r, hint.base.g, hint.base.b, 0) }
            GradientStop { position: 1; color: hint.base }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanthorvale

// A filled button that shows a small progress ring in place of its label while busy, and is then disabled.
Button {
    id: button

    property bool busy: false
    // The label on the filled button: the colour the scheme pairs with its fill.
    property color onColor: Theme.onPrimary
    // Busy, the button is disabled: the ring turns on its grey, in the colour that reads there.
    property color ringColor: enabled ? Theme.onPrimary : Theme.onSurface

    highlighted: true
    enabled: !busy

    contentItem: Item {
        implicitWidth: Math.max(label.implicitWidth, 20)
        implicitHeight: Math.max(label.implicitHeight, 20)

        Label {
            id: label
            anchors.centerIn: parent
            visible: !button.busy
            text: button.text
            font: button.font
            color: !button.enabled ? button.Material.hintTextColor
                                   : button.highlighted ? button.onColor : Theme.primary
        }
        BusyIndicator {
            objectName: "busyRing"
            anchors.centerIn: parent
            width: 22
            height: 22
            padding: 0
            visible: button.busy
            running: button.busy
            Material.accent: button.ringColor
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// A text field whose validator runs when its form is submitted; the message shows under the field.
ColumnLayout {
    id: root

    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias echoMode: field.echoMode
    property alias inputMethodHints: field.inputMethodHints
    property alias field: field
    // function(text) answering the error text, or "" when the text is fine.
    property var validator: null
    property string errorText: ""

    signal accepted()

    function validate() {
        const message = root.validator ? root.validator(field.text) : ""
        root.errorText = message ? message : ""
        return root.errorText === ""
    }
    function clearError() { root.errorText = "" }

    spacing: 2

    TextField {
        id: field
        Layout.fillWidth: true
        Material.accent: root.errorText !== "" ? Theme.error : Theme.primary
        onAccepted: root.accepted()
    }

    Label {
        objectName: "errorLabel"
        Layout.fillWidth: true
        Layout.leftMargin: 4
        visible: root.errorText !== ""
        text: root.errorText
        color: Theme.error
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}

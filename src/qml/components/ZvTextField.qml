import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// A text field whose validator runs when its form is submitted; the message shows under the field.
ColumnLayout {
    id: root

    property alias text: field.text
    // The field's name: the hint while empty, a caption above it once there is text or focus.
    property string label
    // Another hint in place of the name; it stays under the caption.
    property string placeholderText: label
    // An icon (or any item) at the start of the field.
    property Component leading: null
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

    // A name too long for one line in the field stays above it for good, wrapped: as a hint it
    // would be cut, and a caption that shows only with text or focus leaves an empty field.
    readonly property bool labelFits: labelMetrics.advanceWidth <= field.width - field.leftPadding - field.rightPadding
    // The name shows once: as the caption or as the hint, never both.
    readonly property bool captionShown: !labelFits || field.length > 0 || field.activeFocus

    spacing: 2

    TextMetrics {
        id: labelMetrics
        text: root.label
        font: field.font
    }

    Label {
        objectName: "fieldCaption"
        Layout.fillWidth: true
        visible: root.label !== ""
        opacity: root.captionShown ? 1 : 0
        text: root.label
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: root.errorText !== "" ? Theme.error : field.activeFocus ? Theme.primary : Theme.onSurfaceVariant
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    TextField {
        id: field
        Layout.fillWidth: true
        placeholderText: root.captionShown && root.placeholderText === root.label ? "" : root.placeholderText
        placeholderTextColor: Theme.onSurfaceVariant
        leftPadding: root.leading ? 34 : 0
        Material.accent: root.errorText !== "" ? Theme.error : Theme.primary
        onAccepted: root.accepted()

        Loader {
            active: root.leading !== null
            sourceComponent: root.leading
            x: 2
            y: field.topPadding + (field.height - field.topPadding - field.bottomPadding - height) / 2
        }
    }

    Label {
        objectName: "errorLabel"
        Layout.fillWidth: true
        Layout.leftMargin: 4
        visible: root.errorText !== ""
        text: root.errorText
        textFormat: Text.PlainText
        color: Theme.error
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}

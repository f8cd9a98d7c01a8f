import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// A labelled text field without a border line on a tinted card, its icon in the primary colour
// and its message under it. A multi-line one grows with its text up to maxLines. It shows text
// and reports what the user typed through edited().
ColumnLayout {
    id: root

    property string iconName
    property string label
    property string placeholderText
    property string text
    signal edited(string text)
    property string errorText
    property int inputMethodHints: Qt.ImhNone
    property bool multiline: false
    property int maxLines: 50
    readonly property Item editor: multiline ? area : line

    spacing: 4

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 16
        radius: 16
        color: Qt.tint(Theme.background, Qt.rgba(Theme.surfaceVariant.r, Theme.surfaceVariant.g,
                                                  Theme.surfaceVariant.b, Theme.dark ? 0.35 : 0.45))
        border.width: root.editor.activeFocus || root.errorText !== "" ? 1 : 0
        border.color: root.errorText !== "" ? Theme.error : Theme.primary

        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 14

            ZvIcon {
                Layout.alignment: root.multiline ? Qt.AlignTop : Qt.AlignVCenter
                Layout.topMargin: root.multiline ? 22 : 0
                name: root.iconName
                size: 22
                color: Theme.primary
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    Layout.fillWidth: true
                    text: root.label
                    textFormat: Text.PlainText
                    color: root.errorText !== "" ? Theme.error : Theme.onSurfaceVariant
                    font.pixelSize: 12
                }
                TextField {
                    id: line
                    visible: !root.multiline
                    Layout.fillWidth: true
                    topPadding: 4
                    bottomPadding: 4
                    leftPadding: 0
                    rightPadding: 0
                    background: null
                    placeholderText: root.placeholderText
                    inputMethodHints: root.inputMethodHints
                    color: Theme.onSurface
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    text: root.text
                    onTextEdited: root.edited(text)
                }
                Flickable {
                    id: scroller
                    objectName: "linesBox"
                    visible: root.multiline
                    Layout.fillWidth: true
                    // From the text's own height: the area itself is as tall as this box.
                    readonly property real textHeight: Math.max(area.contentHeight, fontMetrics.lineSpacing)
                                                       + area.topPadding + area.bottomPadding
                    Layout.preferredHeight: Math.min(textHeight, fontMetrics.lineSpacing * root.maxLines
                                                                 + area.topPadding + area.bottomPadding)
                    contentWidth: width
                    contentHeight: textHeight
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    ScrollBar.vertical: ScrollBar {}

                    // Keeps the cursor in view while typing beyond the last line shown.
                    TextArea.flickable: TextArea {
                        id: area
                        topPadding: 4
                        bottomPadding: 4
                        leftPadding: 0
                        rightPadding: 0
                        background: null
                        wrapMode: TextEdit.Wrap
                        placeholderText: root.placeholderText
                        color: Theme.onSurface
                        font.pixelSize: 16
                        font.weight: Font.Medium
                        text: root.text
                        onTextChanged: if (text !== root.text) root.edited(text)
                    }
                }
            }
        }
    }
    FontMetrics {
        id: fontMetrics
        font: area.font
    }
    Label {
        objectName: "errorLabel"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        visible: root.errorText !== ""
        text: root.errorText
        textFormat: Text.PlainText
        color: Theme.error
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}

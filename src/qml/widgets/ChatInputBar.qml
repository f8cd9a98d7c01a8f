import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// The conversation's input bar: the reply and attachment previews over the row of the attach
// button, the text field (or the recording's clock and hint) and the send or record button.
Item {
    id: bar

    required property ChatScreenState chatState
    readonly property alias field: field
    // Five lines of text, then the field scrolls; the whole bar stays within 250.
    readonly property real maxFieldHeight: metrics.lineSpacing * 5 + field.topPadding + field.bottomPadding
    readonly property real maxBarHeight: 250

    implicitWidth: 400
    implicitHeight: Math.min(maxBarHeight, column.implicitHeight + 12)

    FontMetrics {
        id: metrics
        font: field.font
    }

    Connections {
        target: bar.chatState
        function onInputFocusRequested() { field.forceActiveFocus() }
    }

    // Selection replaced by one line break, the caret after it.
    function insertNewLine() {
        if (field.selectionStart < 0 || field.selectionEnd < 0)
            return
        const at = field.selectionStart
        field.remove(at, field.selectionEnd)
        field.insert(at, "\n")
        field.cursorPosition = at + 1
    }

    ColumnLayout {
        id: column
        x: 8
        y: 6
        width: parent.width - 16
        spacing: 4

        // The previews are made when there is something to show.
        Loader {
            active: bar.chatState.hasReply
            visible: active
            Layout.fillWidth: true
            Layout.leftMargin: 6
            sourceComponent: RowLayout {
                objectName: "replyPreview"
                spacing: 8
                ZvIcon { name: "reply"; size: 18; color: Theme.primary }
                Label {
                    objectName: "replyPreviewText"
                    Layout.fillWidth: true
                    text: bar.chatState.replyPreviewText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    color: Theme.onSurfaceVariant
                }
                RoundButton {
                    objectName: "replyClose"
                    flat: true
                    implicitWidth: 28
                    implicitHeight: 28
                    padding: 0
                    onClicked: bar.chatState.clearReply()
                    contentItem: Item { ZvIcon { anchors.centerIn: parent; name: "close"; size: 16; color: Theme.onSurfaceVariant } }
                }
            }
        }

        Loader {
            active: bar.chatState.hasAttachment
            visible: active
            Layout.fillWidth: true
            Layout.leftMargin: 6
            sourceComponent: RowLayout {
                objectName: "attachmentPreview"
                spacing: 10
                Rectangle {
                    implicitWidth: 40
                    implicitHeight: 40
                    radius: 6
                    clip: true
                    color: bar.chatState.attachmentType === 2 ? "black"
                         : bar.chatState.attachmentType === 1 ? Theme.surfaceVariant : "transparent"
                    Image {
                        anchors.fill: parent
                        visible: bar.chatState.attachmentType === 1 && source != ""
                        source: bar.chatState.attachmentThumbnail
                        fillMode: Image.PreserveAspectCrop
                    }
                    ZvIcon {
                        anchors.centerIn: parent
                        visible: !(bar.chatState.attachmentType === 1 && bar.chatState.attachmentThumbnail !== "")
                        name: bar.chatState.attachmentType === 1 ? "image"
                            : bar.chatState.attachmentType === 2 ? "videocam" : "document"
                        size: 26
                        color: bar.chatState.attachmentType === 1 ? "grey"
                             : bar.chatState.attachmentType === 2 ? "white" : "#1E88E5"
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Label {
                        Layout.fillWidth: true
                        text: bar.chatState.attachmentName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.bold: true
                        color: Theme.onSurface
                    }
                    Label {
                        text: bar.chatState.attachmentTypeName
                        font.pixelSize: 11
                        color: Theme.onSurfaceVariant
                    }
                }
                RoundButton {
                    objectName: "attachmentCancel"
                    flat: true
                    implicitWidth: 28
                    implicitHeight: 28
                    padding: 0
                    onClicked: bar.chatState.cancelAttachment()
                    contentItem: Item { ZvIcon { anchors.centerIn: parent; name: "close"; size: 16; color: Theme.onSurfaceVariant } }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 4

            Item {
                Layout.alignment: Qt.AlignBottom
                implicitWidth: 38
                implicitHeight: 38
                Rectangle {
                    objectName: "recordDot"
                    visible: bar.chatState.isRecording
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    radius: 6
                    color: "#E53935"
                }
                RoundButton {
                    id: attachButton
                    objectName: "attachButton"
                    visible: !bar.chatState.isRecording
                    anchors.fill: parent
                    flat: true
                    padding: 0
                    // The menu opens where the pointer went down, at once.
                    MouseArea {
                        anchors.fill: parent
                        onPressed: mouse => {
                            const at = mapToItem(bar, mouse.x, mouse.y)
                            bar.openAttachMenu(at.x, at.y)
                        }
                    }
                    contentItem: Item { ZvIcon { anchors.centerIn: parent; name: "attach"; size: 22; color: Theme.onSurfaceVariant } }
                }
            }

            ScrollView {
                id: scroller
                objectName: "messageScroller"
                visible: !bar.chatState.isRecording
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                Layout.preferredHeight: Math.min(field.implicitHeight, bar.maxFieldHeight)
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                TextArea {
                    id: field
                    objectName: "messageField"
                    placeholderText: "Сообщение..."
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.pixelSize: 15
                    readOnly: bar.chatState.isRecordingLocked
                    background: null
                    topPadding: 9
                    bottomPadding: 9
                    leftPadding: 4
                    rightPadding: 4
                    color: Theme.onSurface
                    placeholderTextColor: Theme.onSurfaceVariant

                    onTextChanged: if (text !== bar.chatState.messageText) bar.chatState.messageText = text
                    onCursorPositionChanged: bar.chatState.inputEdited()
                    Keys.onPressed: event => {
                        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                            return
                        const modifiers = event.modifiers & ~Qt.KeypadModifier
                        if (modifiers === Qt.NoModifier) {
                            event.accepted = true
                            if (bar.chatState.canSend)
                                bar.chatState.sendMessage()
                        } else if (modifiers === Qt.ControlModifier || modifiers === Qt.MetaModifier) {
                            event.accepted = true
                            bar.insertNewLine()
                        }
                    }
                }
            }

            RowLayout {
                objectName: "recordingRow"
                visible: bar.chatState.isRecording
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredHeight: 38
                spacing: 12
                Label {
                    text: bar.chatState.recordDurationText
                    font.pixelSize: 15
                    font.bold: true
                    color: "#E53935"
                }
                Label {
                    Layout.fillWidth: true
                    text: bar.chatState.recordHint
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: Theme.onSurfaceVariant
                }
            }

            // The send button, or the record button with its gestures.
            Rectangle {
                id: contextButton
                readonly property bool showSend: bar.chatState.canSend
                readonly property bool recording: bar.chatState.isRecording
                objectName: showSend ? "sendButton" : "recordButton"
                Layout.alignment: Qt.AlignBottom
                implicitWidth: 38
                implicitHeight: 38
                radius: 19
                color: showSend ? Theme.primary
                     : recording ? Qt.rgba(0.898, 0.224, 0.208, 0.18)
                     : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
                Behavior on color { ColorAnimation { duration: 150 } }

                ZvIcon {
                    anchors.centerIn: parent
                    name: contextButton.showSend ? "send" : bar.chatState.isVoiceMode ? "mic" : "videocam"
                    size: 20
                    color: contextButton.showSend ? Theme.onPrimary : contextButton.recording ? "#E53935" : Theme.primary
                }

                MouseArea {
                    id: gestures
                    objectName: "recordGestures"
                    anchors.fill: parent
                    preventStealing: true
                    pressAndHoldInterval: 500
                    property point origin
                    property bool holding: false
                    onPressed: mouse => {
                        origin = mapToItem(bar, mouse.x, mouse.y)
                        holding = false
                    }
                    onClicked: {
                        if (contextButton.showSend) {
                            if (bar.chatState.isRecordingLocked)
                                bar.chatState.recorder.stopAndSend()
                            else
                                bar.chatState.sendMessage()
                        } else {
                            bar.chatState.recorder.tap()
                        }
                    }
                    onPressAndHold: {
                        if (contextButton.showSend)
                            return
                        holding = true
                        bar.chatState.recorder.longPressStart()
                    }
                    onPositionChanged: mouse => {
                        if (!holding)
                            return
                        const at = mapToItem(bar, mouse.x, mouse.y)
                        bar.chatState.recorder.longPressMove(at.x - origin.x, at.y - origin.y)
                    }
                    onReleased: {
                        if (!holding)
                            return
                        holding = false
                        bar.chatState.recorder.longPressEnd()
                    }
                    onCanceled: {
                        if (!holding)
                            return
                        holding = false
                        bar.chatState.recorder.longPressEnd()
                    }
                }
            }
        }
    }

    // Made at the first press: most chats open and close without it.
    property AttachMenu attachMenu: null
    function openAttachMenu(x, y) {
        if (!attachMenu)
            attachMenu = attachMenuComponent.createObject(bar)
        attachMenu.popup(bar, x, y)
    }
    Component {
        id: attachMenuComponent
        AttachMenu {
            objectName: "attachMenu"
            chosen: value => bar.chatState.attachments.menuChosen(value)
        }
    }

    Connections {
        target: bar.chatState
        function onInputChanged() {
            if (field.text !== bar.chatState.messageText)
                field.text = bar.chatState.messageText
        }
    }
}

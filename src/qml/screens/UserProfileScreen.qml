import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Zanthorvale

// Another user's profile: avatar, name, user name, presence and the information card. The close
// button calls closeCallback when the owner gives one, else pops the page.
Page {
    id: screen
    objectName: "userProfileScreen"

    property var userId: null
    property var closeCallback: null

    background: Rectangle { color: Theme.background }

    UserProfileScreenState {
        id: profile
        objectName: "userProfileState"
        userId: screen.userId
    }

    function close() {
        if (screen.closeCallback)
            screen.closeCallback()
        else if (Navigator.canPop())
            Navigator.pop()
    }

    function openLocalNameDialog() {
        firstField.text = profile.firstName
        lastField.text = profile.lastName
        nameDialog.answered = false
        nameDialog.open()
    }

    Loader {
        anchors.fill: parent
        sourceComponent: profile.content === UserProfileScreenState.LoadingContent ? loading
                       : profile.content === UserProfileScreenState.ErrorContent ? failure
                       : profile.content === UserProfileScreenState.ProfileContent ? profileView
                       : null
    }

    ToolButton {
        objectName: "profileCloseButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 4
        onClicked: screen.close()
        contentItem: Item {
            implicitWidth: 24
            implicitHeight: 24
            ZvIcon {
                anchors.centerIn: parent
                name: "close"
                color: Theme.onSurfaceVariant
            }
        }
    }

    Component {
        id: loading
        Item {
            BusyIndicator {
                objectName: "profileLoading"
                anchors.centerIn: parent
                Material.accent: Theme.primary
            }
        }
    }

    Component {
        id: failure
        Item {
            Label {
                objectName: "profileError"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 48)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: profile.error
                textFormat: Text.PlainText
                color: Theme.error
                font.pixelSize: 16
            }
        }
    }

    Component {
        id: profileView

        Flickable {
            id: flick
            contentWidth: width
            contentHeight: column.implicitHeight + 44 + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                y: 44
                width: flick.width
                spacing: 0

                Item {
                    id: avatar
                    objectName: "profileAvatar"

                    readonly property bool expanded: profile.isAvatarExpanded
                    // From the 110-px circle to a square as wide as the pane, and back.
                    property real side: expanded ? flick.width : 110
                    property real corner: expanded ? 0 : 55
                    Behavior on side { NumberAnimation { duration: 300; easing.type: Easing.InOutCubic } }
                    Behavior on corner { NumberAnimation { duration: 300; easing.type: Easing.InOutCubic } }

                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: side
                    Layout.preferredHeight: side

                    Rectangle {
                        id: shape
                        anchors.fill: parent
                        radius: Math.min(avatar.corner, width / 2)
                        color: Qt.rgba(Theme.primaryContainer.r, Theme.primaryContainer.g, Theme.primaryContainer.b, 0.5)
                        layer.enabled: !avatar.expanded
                        layer.effect: DropShadow {
                            radius: 12
                            samples: 25
                            verticalOffset: 4
                            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.18)
                            transparentBorder: true
                        }
                    }

                    Text {
                        objectName: "profileInitial"
                        anchors.centerIn: parent
                        visible: !picture.shown
                        text: profile.initial
                        textFormat: Text.PlainText
                        color: Theme.primary
                        font.pixelSize: avatar.expanded ? 72 : 36
                        font.bold: true
                    }

                    ContactAvatarImage {
                        id: avatarImage
                        avatarUrl: profile.avatarUrl
                    }

                    Item {
                        id: picture
                        readonly property bool shown: profile.showsAvatarImage && image.status === Image.Ready
                        anchors.fill: parent
                        visible: shown

                        Image {
                            id: image
                            anchors.fill: parent
                            visible: false
                            source: profile.showsAvatarImage ? avatarImage.source : ""
                            sourceSize: Qt.size(640, 640)
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                        }
                        Rectangle {
                            id: mask
                            anchors.fill: parent
                            radius: shape.radius
                            visible: false
                        }
                        OpacityMask {
                            anchors.fill: parent
                            source: image
                            maskSource: mask
                        }
                    }

                    MouseArea {
                        objectName: "profileAvatarTap"
                        anchors.fill: parent
                        enabled: profile.showsAvatarImage
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: profile.toggleAvatar()
                    }
                }

                // The name; a tap gives it a local name.
                Item {
                    Layout.topMargin: 20
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: flick.width - 48
                    implicitWidth: nameRow.implicitWidth
                    implicitHeight: nameRow.implicitHeight

                    RowLayout {
                        id: nameRow
                        anchors.fill: parent
                        spacing: 6
                        Label {
                            objectName: "profileName"
                            Layout.fillWidth: true
                            Layout.maximumWidth: flick.width - 48 - 24
                            text: profile.shownName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.onBackground
                            font.pixelSize: 22
                            font.bold: true
                        }
                        ZvIcon {
                            name: "edit"
                            size: 18
                            color: Theme.onSurfaceVariant
                        }
                    }
                    MouseArea {
                        objectName: "profileNameTap"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: screen.openLocalNameDialog()
                    }
                }

                Label {
                    objectName: "profileUsername"
                    visible: profile.usernameLine !== ""
                    Layout.topMargin: 4
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: flick.width - 48
                    text: profile.usernameLine
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.primary
                    font.pixelSize: 15
                }

                Label {
                    objectName: "profileStatus"
                    Layout.topMargin: 6
                    Layout.alignment: Qt.AlignHCenter
                    text: profile.statusText
                    color: profile.isOnline ? "#4CAF50" : Theme.onSurfaceVariant
                    font.pixelSize: 13
                    font.bold: profile.isOnline
                }

                // The information card.
                Rectangle {
                    objectName: "profileCard"
                    Layout.topMargin: 24
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.fillWidth: true
                    implicitHeight: rows.implicitHeight + 8
                    radius: 16
                    color: Qt.rgba(Theme.surfaceVariant.r, Theme.surfaceVariant.g, Theme.surfaceVariant.b,
                                   Theme.dark ? 0.35 : 0.5)

                    Column {
                        id: rows
                        y: 4
                        width: parent.width

                        Repeater {
                            model: profile.infoRows

                            Column {
                                id: infoRow
                                required property var modelData
                                required property int index
                                width: rows.width

                                RowLayout {
                                    width: parent.width
                                    spacing: 16

                                    ZvIcon {
                                        Layout.leftMargin: 16
                                        Layout.alignment: Qt.AlignVCenter
                                        name: infoRow.modelData.icon
                                        size: 22
                                        color: Theme.primary
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        Layout.rightMargin: 16
                                        Layout.topMargin: 12
                                        Layout.bottomMargin: 12
                                        spacing: 2
                                        Label {
                                            objectName: "infoValue" + infoRow.index
                                            Layout.fillWidth: true
                                            text: infoRow.modelData.value
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            maximumLineCount: infoRow.modelData.maxLines
                                            elide: Text.ElideRight
                                            color: Theme.onSurface
                                            font.pixelSize: 15
                                        }
                                        Label {
                                            Layout.fillWidth: true
                                            text: infoRow.modelData.label
                                            elide: Text.ElideRight
                                            color: Theme.onSurfaceVariant
                                            font.pixelSize: 12
                                        }
                                    }
                                }
                                Rectangle {
                                    visible: infoRow.index < profile.infoRows.length - 1
                                    x: 54
                                    width: parent.width - 54 - 16
                                    height: 1
                                    color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.6)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // Each way the dialog closes ends in a reload, so the pane shows the result.
    Dialog {
        id: nameDialog
        objectName: "localNameDialog"

        property bool answered: false

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(400, parent ? parent.width - 48 : 400)
        modal: true
        title: "Задать локальное имя"
        padding: 24
        topPadding: 8
        Material.foreground: Theme.onSurface
        background: Rectangle {
            radius: 16
            color: Qt.tint(Theme.surface, Qt.rgba(Theme.surfaceTint.r, Theme.surfaceTint.g, Theme.surfaceTint.b, 0.11))
        }
        header: Label {
            text: nameDialog.title
            padding: 24
            bottomPadding: 0
            elide: Label.ElideRight
            font.pixelSize: 20
            font.bold: true
            color: Theme.onSurface
        }
        Overlay.modal: Rectangle {
            color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.5)
        }
        onClosed: {
            if (!answered)
                profile.dismissLocalNameDialog()
        }

        contentItem: ColumnLayout {
            spacing: 12
            ZvTextField {
                id: firstField
                objectName: "localFirstName"
                Layout.fillWidth: true
                label: "Имя"
            }
            ZvTextField {
                id: lastField
                objectName: "localLastName"
                Layout.fillWidth: true
                label: "Фамилия"
            }
        }

        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "localNameReset"
                text: "Сбросить"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                Material.foreground: Theme.primary
                onClicked: {
                    nameDialog.answered = true
                    nameDialog.close()
                    profile.resetLocalName()
                }
            }
            Button {
                objectName: "localNameSave"
                text: "Сохранить"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                Material.foreground: Theme.primary
                onClicked: {
                    nameDialog.answered = true
                    nameDialog.close()
                    profile.saveLocalName(firstField.text, lastField.text)
                }
            }
        }
    }
}

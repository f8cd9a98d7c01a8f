import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// The devices the user is signed in on; refreshed every few seconds while open.
Page {
    id: screen
    objectName: "sessionsScreen"

    background: Rectangle { color: Theme.background }

    header: ZvAppBar {
        title: "Активные сеансы"
        backVisible: true
        transparent: true
        onBackClicked: Navigator.backFrom(screen)
    }

    SessionsScreenState {
        id: screenState
        objectName: "sessionsState"
        authProvider: AuthProvider
    }
    Component.onCompleted: screenState.start()
    Component.onDestruction: screenState.stop()

    // Where no mouse can pull the list down, F5 reloads it.
    Shortcut {
        sequence: StandardKey.Refresh
        enabled: screen.StackView.status === StackView.Active || screen.StackView.status === StackView.Inactive
        onActivated: screenState.reload()
    }

    component SectionHeader: Label {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        font.pixelSize: 12
        font.bold: true
        font.letterSpacing: 0.5
        font.capitalization: Font.AllUppercase
        color: Theme.primary
    }

    component Group: Rectangle {
        default property alias rows: groupColumn.data
        Layout.fillWidth: true
        implicitHeight: groupColumn.implicitHeight
        radius: 24
        color: Qt.tint(Theme.background, Qt.rgba(Theme.surfaceVariant.r, Theme.surfaceVariant.g,
                                                  Theme.surfaceVariant.b, Theme.dark ? 0.35 : 0.45))
        ColumnLayout {
            id: groupColumn
            width: parent.width
            spacing: 0
        }
    }

    component SessionRow: ItemDelegate {
        id: row
        required property var session
        signal signOut()
        readonly property bool current: session.isCurrent === true
        Layout.fillWidth: true
        hoverEnabled: false
        down: false
        padding: 14
        leftPadding: 16
        rightPadding: 8
        background: Item {}

        contentItem: RowLayout {
            spacing: 16

            Rectangle {
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                radius: 12
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, row.current ? 0.12 : 0.08)
                ZvIcon {
                    anchors.centerIn: parent
                    name: row.session.icon || ""
                    size: 24
                    color: Theme.primary
                }
                Rectangle {
                    objectName: "statusDot"
                    readonly property bool online: row.session.online === true
                    width: 12
                    height: 12
                    radius: 6
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.rightMargin: -2
                    anchors.bottomMargin: -2
                    color: online ? "#4CAF50" : "#9E9E9E"
                    border.width: 2
                    border.color: Theme.background
                }
            }
            // A narrow window wraps these rather than cut them: the user tells the devices apart by
            // them.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: row.session.deviceName || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 16
                    font.weight: row.current ? Font.Bold : Font.DemiBold
                    color: Theme.onSurface
                }
                Label {
                    Layout.fillWidth: true
                    text: row.session.ipAddress || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: 13
                    color: Theme.onSurfaceVariant
                }
                Label {
                    objectName: "activityLabel"
                    Layout.fillWidth: true
                    text: row.session.activity || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: row.session.online === true ? "#4CAF50" : Theme.outline
                }
            }
            Button {
                objectName: "signOutButton"
                visible: !row.current
                text: "Выйти"
                flat: true
                Material.foreground: Theme.error
                onClicked: row.signOut()
            }
        }
    }

    BusyIndicator {
        objectName: "loadingRing"
        anchors.centerIn: parent
        visible: screenState.view === "loading"
        running: visible
    }

    ColumnLayout {
        objectName: "errorView"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: screenState.view === "error"
        spacing: 16
        Label {
            objectName: "errorLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: screenState.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurface
        }
        BusyButton {
            objectName: "retryButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Попробовать снова"
            onClicked: screenState.reload()
        }
    }

    Flickable {
        id: flickable
        objectName: "sessionsList"
        anchors.fill: parent
        visible: screenState.view === "list"
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}
        // Pulled down past the top and let go: a manual reload.
        onDragEnded: if (contentY < -72) screenState.reload()

        ColumnLayout {
            id: column
            width: Math.min(flickable.width - 32, 720)
            x: (flickable.width - width) / 2
            spacing: 0

            Item { Layout.preferredHeight: 16 }

            SectionHeader {
                visible: screenState.current.id !== undefined
                text: "Текущий сеанс"
                Layout.bottomMargin: 8
            }
            Group {
                objectName: "currentGroup"
                visible: screenState.current.id !== undefined
                SessionRow {
                    objectName: "currentRow"
                    session: screenState.current
                }
            }
            Item { Layout.preferredHeight: 24 }

            Group {
                objectName: "endOthersGroup"
                visible: screenState.others.length > 0
                color: Qt.rgba(Theme.errorContainer.r, Theme.errorContainer.g, Theme.errorContainer.b, 0.35)
                border.color: Qt.rgba(Theme.errorContainer.r, Theme.errorContainer.g, Theme.errorContainer.b, 0.9)
                border.width: 1
                ItemDelegate {
                    objectName: "endOthersRow"
                    Layout.fillWidth: true
                    padding: 16
                    background: Item {}
                    contentItem: RowLayout {
                        spacing: 16
                        ZvIcon {
                            name: "eraseDevice"
                            size: 24
                            color: Theme.error
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "Завершить все остальные сеансы"
                            wrapMode: Text.Wrap
                            color: Theme.error
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                    }
                    onClicked: endOthersDialog.open()
                }
            }
            Item {
                visible: screenState.others.length > 0
                Layout.preferredHeight: 24
            }
            SectionHeader {
                visible: screenState.others.length > 0
                text: "Активные сеансы"
                Layout.bottomMargin: 8
            }
            Group {
                objectName: "othersGroup"
                visible: screenState.others.length > 0
                Repeater {
                    model: screenState.others
                    delegate: ColumnLayout {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        SessionRow {
                            objectName: "sessionRow" + modelData.id
                            session: modelData
                            onSignOut: {
                                endOneDialog.sessionId = modelData.id
                                endOneDialog.open()
                            }
                        }
                        RowDivider {
                            visible: index < screenState.others.length - 1
                            indent: 68
                        }
                    }
                }
            }
            Label {
                objectName: "noOthersLabel"
                Layout.fillWidth: true
                visible: screenState.others.length === 0 && screenState.current.id !== undefined
                horizontalAlignment: Text.AlignHCenter
                text: "Нет других активных сеансов."
                font.pixelSize: 13
                color: Theme.outline
            }
            Label {
                objectName: "emptyLabel"
                Layout.fillWidth: true
                visible: screenState.isEmpty
                horizontalAlignment: Text.AlignHCenter
                text: "Нет информации о сеансах."
                font.pixelSize: 13
                color: Theme.outline
            }
        }
    }

    ConfirmDialog {
        id: endOneDialog
        objectName: "endOneDialog"
        property var sessionId
        title: "Завершить сеанс?"
        text: "Вы уверены, что хотите завершить этот сеанс? Это действие нельзя будет отменить."
        confirmText: "Завершить"
        destructive: true
        onAccepted: if (screenState.view === "list") screenState.revoke(sessionId)
    }
    ConfirmDialog {
        id: endOthersDialog
        objectName: "endOthersDialog"
        title: "Завершить все другие сеансы?"
        text: "Это завершит все сеансы на всех устройствах, кроме текущего."
        confirmText: "Завершить"
        destructive: true
        onAccepted: if (screenState.view === "list") screenState.revokeAllOthers()
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// Which of the user's data others may see; saved on the way back, and the page always closes.
Page {
    id: screen
    objectName: "privacySettingsScreen"

    // Asked by the navigator before the page goes.
    readonly property QtObject backGuard: screenState

    background: Rectangle { color: Theme.background }

    header: ZvAppBar {
        title: "Видимость данных"
        backVisible: true
        onBackClicked: Navigator.backFrom(screen)

        BusyIndicator {
            objectName: "privacyBusy"
            visible: !screenState.isLoaded || screenState.isSaving
            running: visible
            implicitWidth: 28
            implicitHeight: 28
            padding: 0
            Layout.rightMargin: 12
            Material.accent: Theme.appBarForeground
        }
    }

    PrivacySettingsScreenState {
        id: screenState
        objectName: "privacyState"
        Component.onCompleted: start()
    }

    component FlagRow: SwitchDelegate {
        id: row
        property string title

        // The style puts the switch at the end only for a delegate with a text.
        text: title
        Layout.fillWidth: true
        implicitHeight: 60
        leftPadding: 20
        rightPadding: 12
        enabled: screenState.isLoaded
        Material.accent: Theme.primary
        contentItem: Label {
            rightPadding: row.indicator.width + 8
            text: row.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
            color: row.enabled ? Theme.onSurface : Theme.onSurfaceVariant
            font.pixelSize: 15
            font.weight: Font.Medium
        }
    }

    Flickable {
        id: flickable
        anchors.fill: parent
        contentHeight: list.height + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: list
            width: Math.min(flickable.width - 32, 640)
            x: (flickable.width - width) / 2
            y: 24
            spacing: 12

            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                text: "Кто видит мою информацию:"
                color: Theme.primary
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }

            SettingsCard {
                Layout.fillWidth: true

                FlagRow {
                    objectName: "showEmailSwitch"
                    title: "Показывать почту другим"
                    checked: screenState.showEmail
                    onToggled: screenState.showEmail = checked
                }
                RowDivider { indent: 20; endIndent: 20 }
                FlagRow {
                    objectName: "showPhoneSwitch"
                    title: "Показывать телефон другим"
                    checked: screenState.showPhone
                    onToggled: screenState.showPhone = checked
                }
                RowDivider { indent: 20; endIndent: 20 }
                FlagRow {
                    objectName: "showAvatarSwitch"
                    title: "Показывать аватар другим"
                    checked: screenState.showAvatar
                    onToggled: screenState.showAvatar = checked
                }
                RowDivider { indent: 20; endIndent: 20 }
                FlagRow {
                    objectName: "showAboutSwitch"
                    title: "Показывать информацию «О себе»"
                    checked: screenState.showAbout
                    onToggled: screenState.showAbout = checked
                }
                RowDivider { indent: 20; endIndent: 20 }
                FlagRow {
                    objectName: "showLastOnlineSwitch"
                    title: "Показывать последний онлайн"
                    checked: screenState.showLastOnline
                    onToggled: screenState.showLastOnline = checked
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: note.implicitHeight + 32
                radius: 16
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)

                RowLayout {
                    id: note
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.margins: 16
                    spacing: 14
                    ZvIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "lock"
                        size: 22
                        color: Theme.primary
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Эти настройки напрямую влияют на то, какие персональные данные будут доступны другим участникам в глобальном поиске и карточках чатов."
                        wrapMode: Text.Wrap
                        color: Theme.onSurfaceVariant
                        font.pixelSize: 13
                    }
                }
            }
        }
    }
}

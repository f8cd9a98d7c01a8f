import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// The own-profile card: the profile header, three actions and the profile's data, each row of
// which copies its value.
Page {
    id: screen
    objectName: "myProfileScreen"

    // A tab or dialog of the main window shows its own title instead of this page's app bar.
    property bool isEmbedded: false
    // Given by the main window's dialog, which sizes itself to the reported height.
    property bool measuresHeight: false
    signal heightMeasured(real height)
    // Shown after the last row (the main window's update offer).
    property Component trailer: null

    // After the layouts of this pass, once however often it was asked for.
    function reportLayout() { Qt.callLater(screen.reportNow) }
    function reportNow() { screenState.layoutDone(list.height) }

    background: Rectangle { color: screen.isEmbedded ? "transparent" : Theme.background }

    header: ZvAppBar {
        visible: !screen.isEmbedded
        transparent: true
        title: "Профиль"
        backVisible: screen.StackView.index > 0
        onBackClicked: Navigator.backFrom(screen)
    }

    MyProfileScreenState {
        id: screenState
        objectName: "myProfileScreenState"
        authProvider: AuthProvider
        measuresHeight: screen.measuresHeight
        onHeightMeasured: measured => screen.heightMeasured(measured)
        onChanged: screen.reportLayout()
    }

    Component.onCompleted: reportLayout()
    onWidthChanged: reportLayout()

    component ActionButton: ItemDelegate {
        id: action
        property string iconName
        property string label

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        // A label too long for the button's width goes on to a second line.
        implicitHeight: Math.max(76, implicitContentHeight + topPadding + bottomPadding)
        background: Rectangle {
            radius: 16
            color: action.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.2)
                               : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
        }
        contentItem: ColumnLayout {
            spacing: 6
            ZvIcon {
                Layout.alignment: Qt.AlignHCenter
                name: action.iconName
                size: 24
                color: Theme.primary
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: action.label
                color: Theme.primary
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }
    }

    Flickable {
        id: flickable
        anchors.fill: parent
        contentHeight: list.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // In view for as long as the list is longer than its view: a short dialog cuts the list.
        ScrollBar.vertical: ScrollBar {
            policy: overflowHint.overflows ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        ColumnLayout {
            id: list
            objectName: "profileList"
            width: Math.min(flickable.width, 720)
            x: (flickable.width - width) / 2
            spacing: 0
            onHeightChanged: screen.reportLayout()

            ProfileHeader {
                Layout.fillWidth: true
                headerState: screenState
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                Layout.topMargin: 24
                spacing: 12

                ActionButton {
                    objectName: "setPhotoButton"
                    iconName: "camera"
                    label: "Поставить фото"
                    onClicked: screenState.pickAvatar()
                }
                ActionButton {
                    objectName: "editButton"
                    iconName: "edit"
                    label: "Изменить"
                    onClicked: Navigator.pushFrom(screen, "/account-settings")
                }
                ActionButton {
                    objectName: "settingsButton"
                    iconName: "settings"
                    label: "Настройки"
                    onClicked: Navigator.pushFrom(screen, "/settings")
                }
            }

            SettingsCard {
                objectName: "infoCard"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 24

                Repeater {
                    model: screenState.infoRows

                    ColumnLayout {
                        id: infoRow
                        required property var modelData
                        required property int index

                        Layout.fillWidth: true
                        spacing: 0

                        ItemDelegate {
                            objectName: "infoRow" + infoRow.index
                            Layout.fillWidth: true
                            implicitHeight: Math.max(64, rowContent.implicitHeight + 20)
                            leftPadding: 16
                            rightPadding: 16
                            enabled: infoRow.modelData.copyable
                            onClicked: screenState.copyRow(infoRow.index)

                            contentItem: RowLayout {
                                id: rowContent
                                spacing: 16
                                ZvIcon {
                                    Layout.alignment: Qt.AlignVCenter
                                    Layout.preferredWidth: 22
                                    name: infoRow.modelData.icon
                                    size: 22
                                    color: Theme.primary
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Label {
                                        objectName: "infoValue"
                                        Layout.fillWidth: true
                                        text: infoRow.modelData.value
                                        textFormat: Text.PlainText
                                        maximumLineCount: 1
                                        elide: Text.ElideRight
                                        color: infoRow.modelData.copyable ? Theme.onSurface : Theme.onSurfaceVariant
                                        font.pixelSize: 16
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: infoRow.modelData.label
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.onSurfaceVariant
                                        font.pixelSize: 12
                                    }
                                }
                            }
                        }
                        RowDivider {
                            visible: infoRow.index < screenState.infoRows.length - 1
                            indent: 70
                        }
                    }
                }
            }

            Loader {
                objectName: "listTrailer"
                Layout.fillWidth: true
                active: screen.trailer !== null
                visible: active
                sourceComponent: screen.trailer
            }
        }
    }

    OverflowHint {
        id: overflowHint
        flickable: flickable
        // The main window's dialog stands on the surface colour.
        base: screen.measuresHeight ? Theme.surface : Theme.background
    }
}

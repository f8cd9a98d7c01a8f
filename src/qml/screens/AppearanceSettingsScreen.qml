import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanthorvale

// Dark mode, the accent colour and the chat wallpaper; each change is stored and re-themes at once.
Page {
    id: screen
    objectName: "appearanceSettingsScreen"

    background: Rectangle { color: Theme.background }

    header: ZvAppBar {
        title: "Оформление"
        backVisible: true
        onBackClicked: Navigator.backFrom(screen)
    }

    AppearanceSettingsScreenState {
        id: screenState
        objectName: "appearanceState"
        themeProvider: ThemeProvider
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
            spacing: 16

            SettingsCard {
                Layout.fillWidth: true

                SwitchDelegate {
                    id: nightSwitch
                    objectName: "darkModeSwitch"
                    Layout.fillWidth: true
                    implicitHeight: 64
                    leftPadding: 16
                    // The style puts the switch at the end only for a delegate with a text.
                    text: "Ночной режим"
                    checked: screenState.darkMode
                    onToggled: screenState.setDarkMode(checked)
                    Material.accent: Theme.primary

                    contentItem: RowLayout {
                        spacing: 14
                        ZvIcon {
                            name: "darkMode"
                            filled: true
                            size: 22
                            color: Theme.primary
                        }
                        Label {
                            Layout.fillWidth: true
                            text: nightSwitch.text
                            color: Theme.onSurface
                            font.pixelSize: 16
                            font.weight: Font.Medium
                        }
                        Item { implicitWidth: nightSwitch.indicator.width }
                    }
                }
            }

            SettingsCard {
                Layout.fillWidth: true

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    Layout.bottomMargin: 8
                    spacing: 14
                    ZvIcon {
                        name: "palette"
                        size: 22
                        color: Theme.primary
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Цвет интерфейса"
                        color: Theme.onSurface
                        font.pixelSize: 16
                        font.weight: Font.Medium
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.bottomMargin: 16
                    spacing: 0

                    Repeater {
                        model: screenState.accentColors

                        Item {
                            id: swatch
                            required property color modelData
                            required property int index
                            readonly property bool selected: screenState.selectedAccentIndex === index

                            objectName: "accent" + index
                            Layout.fillWidth: true
                            implicitHeight: 48

                            // The ring: 2 pixels wide, 3 pixels off the circle of radius 16.
                            Rectangle {
                                objectName: "ring"
                                anchors.centerIn: parent
                                width: 2 * (16 + 3 + 2)
                                height: width
                                radius: width / 2
                                color: "transparent"
                                border.width: 2
                                border.color: swatch.selected ? swatch.modelData : "transparent"
                                Behavior on border.color { ColorAnimation { duration: 200 } }
                            }
                            Rectangle {
                                anchors.centerIn: parent
                                width: 32
                                height: 32
                                radius: 16
                                color: swatch.modelData
                            }
                            TapHandler { onTapped: screenState.selectAccent(swatch.index) }
                        }
                    }
                }
            }

            SettingsCard {
                Layout.fillWidth: true

                MenuTile {
                    objectName: "wallpaperRow"
                    iconName: "wallpaper"
                    title: "Обои чата"
                    subtitle: "Установить фоновое изображение"
                    onClicked: screenState.pickWallpaper()
                }
                Item {
                    objectName: "wallpaperPreview"
                    visible: screenState.hasWallpaper
                    Layout.fillWidth: true
                    implicitHeight: 160

                    Image {
                        id: preview
                        objectName: "wallpaperImage"
                        anchors.fill: parent
                        source: screenState.wallpaperSource
                        // Decoded at the size it is shown, cropped to cover the box.
                        sourceSize: Qt.size(width, height)
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        clip: true
                    }
                    RoundButton {
                        objectName: "deleteWallpaperButton"
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 8
                        width: 44
                        height: 44
                        Material.background: Theme.error
                        Material.elevation: 2
                        onClicked: screenState.removeWallpaper()
                        contentItem: Item {
                            ZvIcon {
                                anchors.centerIn: parent
                                name: "delete"
                                size: 22
                                color: Theme.onError
                            }
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// The settings menu: the profile header, the menu, administration for the administrator, the
// sign-out row and the version.
Page {
    id: screen
    objectName: "settingsScreen"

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
        title: "Настройки"
        backVisible: screen.StackView.index > 0
        onBackClicked: Navigator.backFrom(screen)
    }

    SettingsScreenState {
        id: screenState
        objectName: "settingsScreenState"
        authProvider: AuthProvider
        measuresHeight: screen.measuresHeight
        onHeightMeasured: measured => screen.heightMeasured(measured)
        onChanged: screen.reportLayout()
    }

    Component.onCompleted: reportLayout()
    onWidthChanged: reportLayout()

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
            objectName: "settingsList"
            width: Math.min(flickable.width, 720)
            x: (flickable.width - width) / 2
            spacing: 0
            onHeightChanged: screen.reportLayout()

            ProfileHeader {
                Layout.fillWidth: true
                headerState: screenState
                gapWithoutUsername: true
            }

            SettingsCard {
                objectName: "menuCard"
                Layout.fillWidth: true
                Layout.margins: 16
                Layout.topMargin: 24

                MenuTile {
                    objectName: "accountRow"
                    iconName: "person"
                    title: "Аккаунт"
                    subtitle: "Имя, телефон, почта, о себе"
                    onClicked: Navigator.pushFrom(screen, "/account-settings")
                }
                RowDivider {}
                MenuTile {
                    objectName: "privacyRow"
                    iconName: "lock"
                    title: "Конфиденциальность"
                    subtitle: "Безопасность и видимость данных"
                    onClicked: Navigator.pushFrom(screen, "/privacy-menu")
                }
                RowDivider {}
                MenuTile {
                    objectName: "appearanceRow"
                    iconName: "palette"
                    title: "Оформление"
                    subtitle: "Тема, цвета, обои чата"
                    onClicked: Navigator.pushFrom(screen, "/appearance-settings")
                }
                RowDivider {}
                MenuTile {
                    objectName: "devicesRow"
                    iconName: "devices"
                    title: "Устройства"
                    subtitle: "Управление активными сессиями"
                    onClicked: Navigator.pushFrom(screen, "/sessions")
                }
            }

            SettingsCard {
                objectName: "adminCard"
                visible: screenState.showsAdminCard
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                color: Theme.primary

                MenuTile {
                    objectName: "adminRow"
                    iconName: "admin"
                    title: "Админ-панель"
                    subtitle: "Управление пользователями системы"
                    accent: Theme.onPrimary
                    titleColor: Theme.onPrimary
                    subtitleColor: Qt.rgba(Theme.onPrimary.r, Theme.onPrimary.g, Theme.onPrimary.b, 0.8)
                    chevronColor: Theme.onPrimary
                    onClicked: Navigator.pushFrom(screen, "/admin-panel")
                }
            }

            SettingsCard {
                objectName: "signOutCard"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                color: Qt.rgba(Theme.errorContainer.r, Theme.errorContainer.g, Theme.errorContainer.b,
                               Theme.dark ? 0.35 : 0.5)

                MenuTile {
                    objectName: "signOutRow"
                    iconName: "logout"
                    title: screenState.isSigningOut ? "Выход из аккаунта..." : "Выйти из аккаунта"
                    accent: Theme.error
                    titleColor: Theme.error
                    subtitleColor: Theme.error
                    chevronColor: Theme.error
                    busy: screenState.isSigningOut
                    chevron: !screenState.isSigningOut
                    enabled: !screenState.isSigningOut
                    onClicked: screenState.signOut()
                }
            }

            Label {
                objectName: "versionFooter"
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.bottomMargin: 24
                horizontalAlignment: Text.AlignHCenter
                text: screenState.versionText
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font.pixelSize: 12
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

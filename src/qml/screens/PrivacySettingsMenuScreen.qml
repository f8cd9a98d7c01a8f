import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanthorvale

// The privacy menu: security and the visibility of the profile's data.
Page {
    id: screen
    objectName: "privacyMenuScreen"

    background: Rectangle { color: Theme.background }

    header: ZvAppBar {
        title: "Конфиденциальность"
        backVisible: true
        onBackClicked: Navigator.backFrom(screen)
    }

    SettingsCard {
        width: Math.min(parent.width - 32, 640)
        x: (parent.width - width) / 2
        y: 24

        MenuTile {
            objectName: "securityRow"
            iconName: "shield"
            title: "Безопасность"
            subtitle: "Смена паролей, ключи шифрования, TOTP защита"
            subtitleSize: 12
            onClicked: Navigator.pushFrom(screen, "/security-settings")
        }
        RowDivider {}
        MenuTile {
            objectName: "visibilityRow"
            iconName: "visibility"
            title: "Конфиденциальность"
            subtitle: "Видимость почты, телефона, аватара и онлайна"
            subtitleSize: 12
            onClicked: Navigator.pushFrom(screen, "/privacy-settings")
        }
    }
}

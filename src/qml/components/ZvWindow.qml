import QtQuick
import QtQuick.Controls.Material
import Zanthorvale

// The application window with the Material style following Theme.
ApplicationWindow {
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.primary: Theme.appBarBackground
    Material.background: Theme.background
    Material.foreground: Theme.onBackground
    color: Theme.background
    font.pixelSize: Theme.bodyMedium
    font.capitalization: Font.MixedCase
}

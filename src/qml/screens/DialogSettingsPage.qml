import QtQuick
import Zanthorvale

// The settings menu as the first page of the main window's dialog, which follows its height.
SettingsScreen {
    required property ContactsScreenState contactsState

    isEmbedded: true
    measuresHeight: true
    onHeightMeasured: measured => contactsState.onHeightMeasured(measured)
}

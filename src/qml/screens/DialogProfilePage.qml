import QtQuick
import Zanthorvale

// The own profile as the first page of the main window's dialog, which follows its height.
MyProfileScreen {
    required property ContactsScreenState contactsState

    isEmbedded: true
    measuresHeight: true
    onHeightMeasured: measured => contactsState.onHeightMeasured(measured)
}

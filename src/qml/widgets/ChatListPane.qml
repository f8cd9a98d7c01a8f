import QtQuick
import QtQuick.Controls
import Zanthorvale

// The chat list of the main window, or the search results while searching.
Item {
    id: pane

    required property ContactsScreenState contactsState

    Label {
        objectName: "chatListHint"
        anchors.centerIn: parent
        width: parent.width - 32
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: "Список чатов пуст. Нажмите карандаш, чтобы начать."
        color: Theme.onSurfaceVariant
    }
}

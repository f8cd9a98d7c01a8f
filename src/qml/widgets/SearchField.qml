import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanthorvale

// The search field that replaces the list title while searching.
TextField {
    id: field
    objectName: "searchField"

    required property ContactsScreenState contactsState

    implicitHeight: 46
    placeholderText: "Найти пользователя или чат"
    leftPadding: 44
    rightPadding: 44
    color: Theme.onSurface
    placeholderTextColor: Theme.onSurfaceVariant
    inputMethodHints: Qt.ImhNoPredictiveText
    text: contactsState.searchQuery
    onTextEdited: contactsState.onSearchQueryChanged(text)
    onAccepted: contactsState.submitSearch()
    EnterKey.type: Qt.EnterKeySearch
    onVisibleChanged: if (visible) forceActiveFocus()

    background: Rectangle {
        radius: 23
        color: Theme.surface
    }

    ZvIcon {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        name: "search"
        size: 20
        color: Theme.onSurfaceVariant
    }
    ToolButton {
        objectName: "searchClose"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        onClicked: field.contactsState.toggleSearchMode(false)
        contentItem: Item {
            implicitWidth: 20
            implicitHeight: 20
            ZvIcon {
                anchors.centerIn: parent
                name: "close"
                size: 20
                color: Theme.onSurfaceVariant
            }
        }
    }
}

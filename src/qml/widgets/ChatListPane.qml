import QtQuick
import QtQuick.Controls
import Zanthorvale

// The chat list of the main window, or the search results while searching.
Item {
    id: pane

    required property ContactsScreenState contactsState

    readonly property color faded: Theme.onSurfaceVariant

    readonly property bool listShown: !contactsState.isSearchMode && !contactsState.listLoading
                                      && contactsState.listError === "" && !contactsState.listEmpty

    // The rows' list is made beneath the loading indicator, so that the answer only fills it and
    // the swap only shows it.
    Loader {
        anchors.fill: parent
        active: !pane.contactsState.isSearchMode && pane.contactsState.listError === ""
        visible: pane.listShown
        sourceComponent: rows
    }

    Loader {
        anchors.fill: parent
        active: !pane.listShown
        sourceComponent: pane.contactsState.isSearchMode ? searchResults
                       : pane.contactsState.listLoading ? busy
                       : pane.contactsState.listError !== "" ? errorText
                       : emptyHint
    }

    Component {
        id: busy
        Item {
            PacedSpinner { anchors.centerIn: parent }

            // What every row draws whatever its chat, in the rows' fonts, beside the window while
            // the list loads: their glyphs are made then, not in the frame that shows the rows.
            Column {
                x: -10000
                Label { text: "0123456789:"; font.pixelSize: 12 }
                Label { text: "Дешифровка..." }
                Text { text: "0123456789"; font.pixelSize: 11; font.bold: true }
            }
        }
    }

    component CentredText: Item {
        property alias text: label.text
        property alias color: label.color
        Label {
            id: label
            objectName: "chatListHint"
            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            color: pane.faded
        }
    }

    Component {
        id: errorText
        CentredText {
            text: pane.contactsState.listError
            color: Theme.error
        }
    }
    Component {
        id: emptyHint
        CentredText { text: "Список чатов пуст. Нажмите карандаш, чтобы начать." }
    }

    Component {
        id: rows
        ListView {
            objectName: "chatRows"
            clip: true
            model: pane.contactsState.chatRows
            // Rows that leave the view serve the ones that come in, also the chat a message moves to the top.
            reuseItems: true
            delegate: ChatRow {
                width: ListView.view.width
                compact: pane.contactsState.compactMode
                onClicked: pane.contactsState.selectContactById(userId)
            }
            ScrollBar.vertical: ScrollBar {}
        }
    }

    Component {
        id: searchResults
        Loader {
            sourceComponent: {
                switch (pane.contactsState.searchView) {
                case ContactsScreenState.ErrorView: return searchError
                case ContactsScreenState.TooShortView: return tooShort
                case ContactsScreenState.SearchingView: return busy
                case ContactsScreenState.NothingView: return nothing
                }
                return resultList
            }
        }
    }
    Component {
        id: searchError
        CentredText { text: pane.contactsState.searchErrorText }
    }
    Component {
        id: tooShort
        CentredText { text: "Введите минимум 2 символа для поиска." }
    }
    Component {
        id: nothing
        CentredText { text: "Ничего не найдено. Попробуйте другой запрос." }
    }
    Component {
        id: resultList
        ListView {
            objectName: "searchResults"
            clip: true
            model: pane.contactsState.searchItems
            delegate: Loader {
                required property var modelData
                width: ListView.view.width
                sourceComponent: modelData.kind === "header" ? heading : tile

                Component {
                    id: heading
                    Label {
                        leftPadding: 16
                        topPadding: 16
                        bottomPadding: 8
                        text: modelData.title
                        textFormat: Text.PlainText
                        color: Theme.primary
                        font.pixelSize: 13
                        font.bold: true
                    }
                }
                Component {
                    id: tile
                    ItemDelegate {
                        height: 72
                        onClicked: pane.contactsState.selectSearchResult(modelData.userId)
                        contentItem: Item {
                            ContactAvatar {
                                id: resultAvatar
                                anchors.verticalCenter: parent.verticalCenter
                                initials: modelData.initials
                                avatarUrl: modelData.avatarUrl
                                isOnline: modelData.isOnline
                                isSelected: modelData.isSelected
                            }
                            Column {
                                anchors.left: resultAvatar.right
                                anchors.leftMargin: 16
                                anchors.right: addIcon.left
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                Label {
                                    width: parent.width
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 16
                                    font.bold: true
                                    color: Theme.onSurface
                                }
                                Label {
                                    width: parent.width
                                    text: modelData.subtitle
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: pane.faded
                                }
                            }
                            ZvIcon {
                                id: addIcon
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                visible: modelData.kind === "user"
                                width: visible ? 24 : 0
                                name: "personAdd"
                                color: Theme.primary
                            }
                        }
                    }
                }
            }
        }
    }
}

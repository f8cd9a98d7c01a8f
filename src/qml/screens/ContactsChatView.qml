import QtQuick
import Zanthorvale

// The conversation view with the main window's actions. The main window makes it from this file
// when a chat is first shown, so that the conversation's types (its rows, bubbles, players and the
// media framework's) load then, not with the chat list.
ChatScreen {
    id: chatView

    required property ContactsScreenState contactsState
    // The main window, whose chatUncovered() reaches the conversation.
    required property Item mainScreen
    // Narrow: the one view that follows the selected chat. Wide: a view of the chat chatId.
    property bool narrow: false
    property var chatId: null

    objectName: narrow ? "chatScreen" : "chatView_" + chatId
    showBackButton: narrow
    // Wide: read once, the view of another chat is another view.
    contact: narrow ? contactsState.selectedChat : contactsState.chatOf(chatId)
    openProfileAction: () => contactsState.openSelectedProfile()
    closeChatAction: () => contactsState.clearSelectedContact()
    messageReadAction: narrow ? null : (contactId, nextUnreadId) => contactsState.messageRead(contactId, nextUnreadId)

    Connections {
        target: chatView.mainScreen
        function onChatUncovered() { chatView.uncovered() }
    }
}

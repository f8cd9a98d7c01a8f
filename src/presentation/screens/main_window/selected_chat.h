#pragma once

#include "data/models/contact_model.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>

#include <optional>

class MainWindowContext;
class MainWindowLayout;

// The open chat of the main window: the selected contact, the user in the wide layout's
// profile pane, and the process-wide open-chat id, which follows the conversation view that is
// on screen. It also counts down the unread messages that the wide chat pane reports read,
// until the chat is selected again. The face, the search, the launch target and the live events
// open and correct the chat through it; each change is announced with changed(), except where
// a method says otherwise.
class SelectedChat : public QObject
{
    Q_OBJECT
public:
    SelectedChat(MainWindowContext &context, const MainWindowLayout &layout);
    // The view goes with the window: the open-chat id too, unless a newer window set its own.
    ~SelectedChat() override;

    const std::optional<Contact> &selectedContact() const { return m_selectedContact; }
    std::optional<qint64> selectedId() const;
    const std::optional<Contact> &profilePaneContact() const { return m_profilePaneContact; }
    bool profilePaneWanted() const;
    bool narrowShowsChat() const;
    // The chat whose conversation view is on screen: the selected one, unless the layout shows
    // something else in its place (the wide layout's settings or profile tab).
    std::optional<qint64> shownChatId() const;
    const QHash<qint64, qint64> &localUnreadCounts() const { return m_localUnreadCounts; }

    // Opens a chat: drops its local unread counter, moves a desktop profile pane to it, and
    // makes it the process's open chat while its view is shown.
    void selectContact(const Contact &contact);
    // Closes the chat; a desktop-wide window keeps its profile pane.
    void clearSelectedContact();
    void showProfilePane(const Contact &contact);
    void closeProfilePane();
    // The open-chat id follows shownChatId(); always written when forced.
    void syncActiveChat(bool force = false);

    // The wide chat pane read one incoming message; nextUnreadId is none when none is left.
    QCoro::Task<void> onMessageRead(qint64 contactId, std::optional<qint64> nextUnreadId);

    // --- what the live events change ---

    // The chat with this user was deleted: it closes when it is the open one.
    void closeDeleted(qint64 contactId);
    // The user's presence changed in the list: the open chat takes the list's entry.
    void followPresence(qint64 userId);
    // The open chat's newest message was confirmed; not announced (the list's change rebuilds).
    void applyLastMessage(qint64 userId, const Contact::Changes &changes);

    // Sign-out emptied the list: the chat, the pane and the counters go, not announced.
    void forget();

signals:
    void changed();

private:
    void setActiveChatId(std::optional<qint64> id);

    MainWindowContext &m_context;
    const MainWindowLayout &m_layout;
    std::optional<Contact> m_selectedContact;
    std::optional<Contact> m_profilePaneContact;
    // The open-chat id this window last set.
    std::optional<qint64> m_activeChat;
    QHash<qint64, qint64> m_localUnreadCounts;
};

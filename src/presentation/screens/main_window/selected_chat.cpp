/*
 * Tracks which chat and which profile pane the main window shows, and keeps the process-wide
 * open-chat id in step through ScreenEnvironment's callbacks. Every selection change goes to the
 * list rows and, through syncActiveChat, to setActiveChatId. applyLastMessage and forget change
 * state without emitting changed(). onMessageRead keeps a per-chat unread counter in this object
 * and pushes each decrement to the contact provider.
 */
#include "presentation/screens/main_window/selected_chat.h"

#include "logic/contact_provider.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/main_window/main_window_context.h"
#include "presentation/screens/main_window/main_window_layout.h"
#include "presentation/widgets/chat_list_rows.h"
#include "presentation/widgets/chat_notifications.h"

#include <QPointer>

SelectedChat::SelectedChat(MainWindowContext &context, const MainWindowLayout &layout)
    : m_context(context), m_layout(layout)
{
    // A message forwarded to another chat opens that chat here, as if chosen from the list.
    ScreenEnvironment::current().openChat = [self = QPointer(this)](const Contact &contact) {
        // The callback holds a QPointer, so a forward arriving after this object is gone does
        // nothing.
        if (!self)
            return;
        // The list's entry is preferred over the passed contact, so the chat opens with the list's
        // current state.
        const std::optional<Contact> listed = self->m_context.entry(contact.id());
        self->selectContact(listed ? *listed : contact);
    };
}

SelectedChat::~SelectedChat()
{
    const auto &active = ScreenEnvironment::current().activeChatId;
    // The id is cleared only when the activeChatId callback exists and still returns the id this
    // window set. An id set by another window since then is left alone.
    if (m_activeChat && active && active() == m_activeChat)
        setActiveChatId(std::nullopt);
}

std::optional<qint64> SelectedChat::selectedId() const
{
    return m_selectedContact ? std::optional(m_selectedContact->id()) : std::nullopt;
}

bool SelectedChat::profilePaneWanted() const
{
    return m_profilePaneContact.has_value() && m_layout.isDesktopLayout();
}

bool SelectedChat::narrowShowsChat() const
{
    return !m_layout.isWide() && m_selectedContact.has_value();
}

std::optional<qint64> SelectedChat::shownChatId() const
{
    // The narrow layout shows an open chat over any tab.
    if (!m_selectedContact || m_layout.conversationHidden())
        return std::nullopt;
    return m_selectedContact->id();
}

void SelectedChat::selectContact(const Contact &contact)
{
    m_selectedContact = contact;
    m_context.rows().setSelectedId(contact.id());
    // With the counter gone, the next read starts again from the contact's own unreadCount.
    m_localUnreadCounts.remove(contact.id());
    if (m_profilePaneContact && m_layout.isDesktopLayout())
        m_profilePaneContact = contact;
    syncActiveChat(true);
    ChatNotifications::cancelFor(contact.id());
    emit changed();
}

void SelectedChat::clearSelectedContact()
{
    m_selectedContact.reset();
    m_context.rows().setSelectedId(std::nullopt);
    // Below desktop width the profile pane closes with the chat; at desktop width it stays.
    if (m_layout.windowWidth() < ContactsLayout::desktopMinWidth)
        m_profilePaneContact.reset();
    syncActiveChat(true);
    emit changed();
}

void SelectedChat::showProfilePane(const Contact &contact)
{
    m_profilePaneContact = contact;
    emit changed();
}

void SelectedChat::closeProfilePane()
{
    m_profilePaneContact.reset();
    emit changed();
}

void SelectedChat::syncActiveChat(bool force)
{
    const std::optional<qint64> shown = shownChatId();
    // An unforced call skips the write when the same chat is still on screen, for example after a
    // layout change that keeps it shown.
    if (!force && shown == m_activeChat)
        return;
    m_activeChat = shown;
    setActiveChatId(shown);
}

void SelectedChat::setActiveChatId(std::optional<qint64> id)
{
    if (const auto &set = ScreenEnvironment::current().setActiveChatId)
        set(id);
}

QCoro::Task<void> SelectedChat::onMessageRead(qint64 contactId, std::optional<qint64> nextUnreadId)
{
    // The list's entry comes first; the open chat is the fallback for a chat that is not in the
    // list.
    std::optional<Contact> found = m_context.entry(contactId);
    if (!found && m_selectedContact && m_selectedContact->id() == contactId)
        found = m_selectedContact;
    qint64 n = 0;
    if (m_localUnreadCounts.contains(contactId))
        n = m_localUnreadCounts.value(contactId);
    else if (found)
        n = found->unreadCount();
    else
        co_return;
    // For example, a chat with unreadCount 3 and no counter stores 2, then 1, then 0 on successive
    // reads. From then on n is 0 and nothing more is written.
    if (n <= 0)
        co_return;
    m_localUnreadCounts.insert(contactId, n - 1);
    // Without a provider, only the local counter moves.
    if (ContactProvider *contacts = m_context.provider())
        co_await contacts->updateContact(
            contactId, ContactUpdate{.unreadCount = n - 1, .firstUnreadMessageId = nextUnreadId});
}

void SelectedChat::closeDeleted(qint64 contactId)
{
    if (!m_selectedContact || m_selectedContact->id() != contactId)
        return;
    // The profile pane stays.
    m_selectedContact.reset();
    m_context.rows().setSelectedId(std::nullopt);
    syncActiveChat(true);
    emit changed();
}

void SelectedChat::followPresence(qint64 userId)
{
    if (!m_selectedContact || m_selectedContact->id() != userId)
        return;
    // Without a list entry, the old contact stays, but changed() is still emitted.
    if (auto fresh = m_context.entry(userId))
        m_selectedContact = fresh;
    emit changed();
}

void SelectedChat::applyLastMessage(qint64 userId, const Contact::Changes &changes)
{
    if (m_selectedContact && m_selectedContact->id() == userId)
        m_selectedContact = m_selectedContact->copyWith(changes);
}

void SelectedChat::forget()
{
    m_selectedContact.reset();
    m_profilePaneContact.reset();
    m_context.rows().setSelectedId(std::nullopt);
    m_localUnreadCounts.clear();
    syncActiveChat(true);
}

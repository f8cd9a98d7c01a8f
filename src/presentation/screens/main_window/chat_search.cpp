/*
 * Runs the main window's search over chats and users. Typing restarts a debounce timer that
 * searches the current query, and submitSearch skips the wait. executeSearch fetches the chat
 * contacts and then all users. It keeps those matching the lower-cased query against their data
 * and local names, and lists users that are neither chats already nor the signed-in user. Only one
 * fetch is out at a time: newer queries wait in m_queuedSearch, and m_searchGeneration marks which
 * run still owns the results. forget() bumps the generation and clears the search state.
 */
#include "presentation/screens/main_window/chat_search.h"

#include "core/failure_text.h"
#include "data/repositories/contact_repository.h"
#include "presentation/qml_id.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/main_window/chat_list.h"
#include "presentation/screens/main_window/main_window_context.h"
#include "presentation/screens/main_window/main_window_layout.h"
#include "presentation/screens/main_window/selected_chat.h"
#include "presentation/widgets/chat_list_texts.h"

#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include <utility>

using namespace Qt::StringLiterals;

ChatSearch::ChatSearch(MainWindowContext &context, const ChatList &list, SelectedChat &openChat,
                       MainWindowLayout &layout)
    : m_context(context), m_list(list), m_selectedChat(openChat), m_layout(layout)
{
}

void ChatSearch::toggleSearchMode(bool on)
{
    m_isSearchMode = on;
    if (on) {
        // Entering search only widens the collapsed list. Leaving it clears the query, the timer,
        // the chat results, the error and the queue.
        m_layout.widenCollapsedList();
    } else {
        m_searchQuery.clear();
        if (m_searchDebounce)
            m_searchDebounce->stop();
        m_searchChatResults.clear();
        m_searchError.reset();
        m_isSearching = false;
        m_queuedSearch.reset();
    }
    emit changed();
}

void ChatSearch::onSearchQueryChanged(const QString &text)
{
    m_searchQuery = text;
    if (!m_searchDebounce) {
        m_searchDebounce = new QTimer(this);
        m_searchDebounce->setSingleShot(true);
        // The lambda reads m_searchQuery when the timer fires, so it searches the latest text.
        connect(m_searchDebounce, &QTimer::timeout, this, [this] { executeSearch(m_searchQuery); });
    }
    // Each keystroke restarts the wait. Only a pause of searchDebounceDelay starts a search.
    m_searchDebounce->start(searchDebounceDelay);
    emit changed();
}

void ChatSearch::submitSearch()
{
    if (m_searchDebounce)
        m_searchDebounce->stop();
    executeSearch(m_searchQuery);
}

QCoro::Task<void> ChatSearch::executeSearch(QString text)
{
    // Every call takes a new generation, even one that only queues, so any earlier run sees it is
    // stale.
    const quint64 generation = ++m_searchGeneration;
    const QString query = text.trimmed().toLower();
    // An empty or blank query clears the chat results at once with no request, and drops any
    // queued text.
    if (query.isEmpty()) {
        m_searchChatResults.clear();
        m_searchError.reset();
        m_isSearching = false;
        m_queuedSearch.reset();
        emit changed();
        co_return;
    }
    m_isSearching = true;
    m_searchError.reset();
    emit changed();
    // One search out at a time: against a service that is slow to answer, every pause in typing
    // would otherwise add two more requests. The one out runs the latest query when it is back.
    if (m_searchOut) {
        // Only the latest text is kept. For example, typing "ab" then "abc" while a fetch is out
        // leaves "abc" queued, and "ab" is never sent.
        m_queuedSearch = text;
        co_return;
    }
    m_searchOut = true;

    const MainWindowContext::Guard guard = m_context.guard();
    const auto &factory = ScreenEnvironment::current().makeRepository;
    std::unique_ptr<ContactRepository> repository =
        factory ? factory() : std::make_unique<ContactRepository>();
    QList<Contact> chats;
    QList<Contact> users;
    std::optional<QString> failure;
    try {
        chats = co_await repository->fetchChatContacts();
        // Users are fetched only while the window lives and no newer search has started, sparing a
        // second request for a stale query.
        if (guard.alive() && generation == m_searchGeneration)
            users = co_await repository->fetchAllUsers();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // A window gone during the fetch ends the run here, before any member is touched.
    if (!guard.alive())
        co_return;
    m_searchOut = false;
    // Asked in this session: a sign-out drops what is queued.
    if (std::optional<QString> next = std::exchange(m_queuedSearch, std::nullopt)) {
        co_await executeSearch(*next);
        co_return;
    }
    // A newer search owns the results now; none survives a sign-out.
    if (!guard.current() || generation != m_searchGeneration)
        co_return;
    // An error clears both result lists, so the pane shows only the error.
    if (failure) {
        m_searchError = failure;
        m_searchChatResults.clear();
        m_searchUserResults.clear();
        m_isSearching = false;
        emit changed();
        co_return;
    }
    const QHash<qint64, QString> &localNames = m_list.localNames();
    const std::optional<qint64> me = m_context.signedInUserId();
    QList<Contact> chatResults;
    QSet<qint64> chatIds;
    for (const Contact &c : std::as_const(chats)) {
        // Chats match on their own data and the local name stored for their id.
        if (ChatListTexts::matchesContact(c, localNames.value(c.id()), query)) {
            chatResults.append(c);
            chatIds.insert(c.id());
        }
    }
    QList<Contact> userResults;
    for (const Contact &c : std::as_const(users)) {
        // A user already listed as a chat, or the signed-in user, is skipped. c.id() == me is
        // false when me is empty.
        if (chatIds.contains(c.id()) || c.id() == me)
            continue;
        if (ChatListTexts::matchesContact(c, localNames.value(c.id()), query))
            userResults.append(c);
    }
    m_searchChatResults = chatResults;
    m_searchUserResults = userResults;
    m_searchError.reset();
    m_isSearching = false;
    emit changed();
}

QString ChatSearch::searchErrorText() const
{
    return m_searchError ? u"Ошибка поиска: "_s + *m_searchError : QString();
}

QVariantList ChatSearch::searchItems() const
{
    QVariantList items;
    const QHash<qint64, QString> &localNames = m_list.localNames();
    // The open chat is marked selected each time the items are read, so the marks follow the
    // current selection.
    const std::optional<qint64> open = m_selectedChat.selectedId();
    const auto add = [&](const QString &heading, const QList<Contact> &list, bool isUser) {
        // An empty group adds no header.
        if (list.isEmpty())
            return;
        items.append(QVariantMap{{u"kind"_s, u"header"_s}, {u"title"_s, heading}});
        for (const Contact &c : list) {
            const QString title = ChatListTexts::resultTitle(c, localNames.value(c.id()));
            // kind tells QML whether the row is an existing chat or a user, and the id travels as
            // text through QmlId.
            items.append(QVariantMap{{u"kind"_s, isUser ? u"user"_s : u"chat"_s},
                                     {u"userId"_s, QmlId::text(c.id())},
                                     {u"title"_s, title},
                                     {u"subtitle"_s, ChatListTexts::resultSubtitle(c)},
                                     {u"initials"_s, ChatListTexts::initials(title)},
                                     {u"avatarUrl"_s, c.effectiveAvatarUrl().value_or(QString())},
                                     {u"isOnline"_s, c.isOnline()},
                                     {u"isSelected"_s, open == c.id()}});
        }
    };
    // Chat results come before user results.
    add(u"Активные чаты"_s, m_searchChatResults, false);
    add(u"Пользователи"_s, m_searchUserResults, true);
    return items;
}

void ChatSearch::selectSearchResult(qint64 userId)
{
    // An id in neither list leaves the selection and the search mode unchanged.
    for (const QList<Contact> *list : {&m_searchChatResults, &m_searchUserResults}) {
        for (const Contact &c : *list) {
            if (c.id() == userId) {
                // A copy: leaving search mode replaces the lists.
                const Contact picked = c;
                // This opens the picked chat before leaving search mode.
                m_selectedChat.selectContact(picked);
                toggleSearchMode(false);
                return;
            }
        }
    }
}

void ChatSearch::forget()
{
    // Bumping the generation makes any search still out discard its results when it returns.
    ++m_searchGeneration;
    m_searchQuery.clear();
    if (m_searchDebounce)
        m_searchDebounce->stop();
    m_searchChatResults.clear();
    m_searchUserResults.clear();
    m_searchError.reset();
    m_isSearching = false;
    // Unlike leaving search mode, this emits nothing and leaves the search mode as it is.
    m_queuedSearch.reset();
}

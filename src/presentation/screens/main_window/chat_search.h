#pragma once

#include "data/models/contact_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <optional>

class ChatList;
class MainWindowContext;
class MainWindowLayout;
class SelectedChat;
class QTimer;

// The search over the chats and all users of the service: search mode, the query as typed and
// its debounce, the two requests, and the results as the view lists them. A result opens
// through the open chat and leaves search mode; entering widens a collapsed list. Matching reads
// the list's local names. Only the face drives it; each change is announced with changed().
class ChatSearch : public QObject
{
    Q_OBJECT
public:
    ChatSearch(MainWindowContext &context, const ChatList &list, SelectedChat &openChat,
               MainWindowLayout &layout);

    bool isSearchMode() const { return m_isSearchMode; }
    // Entering widens a collapsed list; leaving clears the query, the chat results and the error.
    void toggleSearchMode(bool on);

    QString searchQuery() const { return m_searchQuery; }
    // The trimmed query is too short for the view to show results.
    bool queryTooShort() const { return m_searchQuery.trimmed().size() < 2; }
    bool hasResults() const { return !m_searchChatResults.isEmpty() || !m_searchUserResults.isEmpty(); }
    const QList<Contact> &searchChatResults() const { return m_searchChatResults; }
    const QList<Contact> &searchUserResults() const { return m_searchUserResults; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString> &searchError() const { return m_searchError; }
    QString searchErrorText() const;
    // The headings and tiles of the results, for the view.
    QVariantList searchItems() const;

    // The text changed: search once it has rested this long. Tests shorten it.
    std::chrono::milliseconds searchDebounceDelay{250};
    void onSearchQueryChanged(const QString &text);
    // Submitting the field searches at once.
    void submitSearch();
    QCoro::Task<void> executeSearch(QString text);

    // A result was tapped.
    void selectSearchResult(qint64 userId);

    // Sign-out: the query, the results and any search under way go, not announced.
    void forget();

signals:
    void changed();

private:
    MainWindowContext &m_context;
    const ChatList &m_list;
    SelectedChat &m_selectedChat;
    MainWindowLayout &m_layout;
    bool m_isSearchMode = false;
    QString m_searchQuery;
    QList<Contact> m_searchChatResults;
    QList<Contact> m_searchUserResults;
    bool m_isSearching = false;
    std::optional<QString> m_searchError;
    QTimer *m_searchDebounce = nullptr;
    quint64 m_searchGeneration = 0;
    bool m_searchOut = false;
    std::optional<QString> m_queuedSearch; // the latest text asked while a search was out
};

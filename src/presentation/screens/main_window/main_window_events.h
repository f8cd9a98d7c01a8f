#pragma once

#include "data/models/contact_model.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class ChatList;
class CryptoService;
class MainWindowContext;
class SelectedChat;

// The main window's side of the real-time socket, subscribed while the window exists: each
// frame it handles keeps the chat list current (new chats, previews, unread counts, deletions,
// edits, presence), an incoming message outside the open chat shows a desktop notification, and
// the open chat follows what concerns it. It reloads the list's local names after a profile
// change. Nothing calls it but the socket's stream (and tests, with frames of their own).
class MainWindowEvents : public QObject
{
    Q_OBJECT
public:
    MainWindowEvents(MainWindowContext &context, ChatList &list, SelectedChat &openChat);

    // One frame of the socket; returns when its work is done.
    QCoro::Task<void> handleIncomingMessage(QJsonObject frame);

signals:
    // A fetch for a missing entry ended.
    void entryEnsured(qint64 userId);
    // A sender's incoming message has been handled.
    void senderHandled(qint64 userId);

private:
    void onFrame(const QJsonObject &frame);
    // The entry of a user, fetched and appended once when it is missing.
    QCoro::Task<std::optional<Contact>> ensureEntry(qint64 userId);
    QCoro::Task<void> onPrivateMessage(QJsonObject frame);
    QCoro::Task<void> onReadMark(QJsonObject frame, bool wholeChat);
    QCoro::Task<void> onMessageSent(QJsonObject frame);
    QCoro::Task<void> onMessageDeleted(qint64 messageId);
    QCoro::Task<void> onChatDeleted(qint64 contactId);
    QCoro::Task<void> onUserUpdated(qint64 userId);
    void onPresence(qint64 userId, bool online);
    QCoro::Task<void> onMessageEdited(QJsonObject frame);
    QCoro::Task<void> showLocalNotification(QString text, std::optional<qint64> id, qint64 senderId,
                                            QString timestamp, QString title);

    MainWindowContext &m_context;
    ChatList &m_list;
    SelectedChat &m_selectedChat;
    std::shared_ptr<CryptoService> m_crypto;
    // Users being fetched for a missing entry; a second frame waits for the first fetch.
    QSet<qint64> m_ensuring;
    // Senders whose incoming message is being handled; their next one waits for it.
    QSet<qint64> m_handlingSenders;
    // A socket ended since the last one opened.
    bool m_missedFrames = false;
};

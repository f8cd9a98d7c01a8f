#pragma once

#include "data/models/message_model.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

class OpenChat;
class QQuickItem;
class QWindow;

// The open conversation's side of the real-time socket: the frames that concern its chat
// (messages from the contact, confirmations and marks of the user's own messages, edits,
// deletions, the chat's deletion, presence and typing, call invitations), the reads the user
// makes (one message as it comes into view, or the whole chat), and the user's typing.
//
// Reads wait while the window is hidden or minimised; a state without a window (no view at all)
// counts as shown.
//
// It owns the socket subscription while the chat is open, the index of confirmed messages, the
// read and typing state. The face opens and closes it and forwards the list's reports and the
// input's changes; what it needs of the other parts (a size to learn, the list looked at again)
// it asks by a signal that the face connects.
class ChatEvents : public QObject
{
    Q_OBJECT
public:
    explicit ChatEvents(OpenChat &chat, QObject *parent = nullptr);

    // The subscription lives from open() to close().
    void open();
    void close();

    // One decoded frame; never throws.
    QCoro::Task<void> handleIncomingMessage(QJsonObject frame);

    // A change of a message the service confirmed while the view is open.
    void updateMessageInList(qint64 id, const MessageModel::Changes &change);

    // A message from the contact that does not decrypt asks the contact's key once more through
    // this (true: a new key came, the message is tried with it). The face sets it.
    std::function<QCoro::Task<bool>()> refreshContactKey;
    // The contact's key changed: the messages shown as not decrypted are tried again.
    QCoro::Task<void> retryUndecryptable();
    // An item of the list shown as not decrypted (from the history): tried again like the rest.
    void rememberSealed(qint64 id, const QString &content, const std::optional<QString> &replyText);
    // Shown as not decrypted: its text on screen is no text of the message.
    bool shownSealed(const MessageModel &message) const;

    // --- reads ---

    // An incoming message not yet read is more than this share visible: it is read.
    static constexpr double readVisibleShare = 0.35;
    static bool shownEnoughToRead(double visibleShare) { return visibleShare > readVisibleShare; }
    // The list laid out an incoming unread message this far (0 to 1) in its viewport; read when
    // shownEnoughToRead.
    void itemShown(const MessageModel &message, double visibleFraction);
    QCoro::Task<void> markAsRead(MessageModel message);
    QCoro::Task<void> markAllLocalMessagesAsRead();
    // After the first page (the history calls it), and whenever the newest end is in view.
    void initialReadCheck();
    void bottomReadCheck();
    // The list the view reports its positions from, looked at again when the window is shown.
    void setList(QQuickItem *list);
    bool windowShown() const;

    // --- typing ---

    // The input's value changed (text or caret).
    void sendTypingStatus();
    void sendStopTypingStatus();
    bool isPeerTyping() const { return m_peerTypingTimer.isActive(); }
    const std::optional<QDateTime> &lastTypingSentAt() const { return m_lastTypingSentAt; }

    // The clock of the typing frames; tests set one.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // At most one "typing" frame in this long; the contact's typing lasts this long.
    std::chrono::milliseconds typingInterval{3000};
    std::chrono::milliseconds peerTypingDuration{4000};

    // --- what the handling keeps ---

    const QHash<qint64, MessageModel> &messagesById() const { return m_messagesById; }
    const QSet<qint64> &readingIds() const { return m_readingIds; }
    // Marks kept for ids no item has yet, and how many at most.
    qsizetype earlyMarkCount() const { return m_earlyMarks.size(); }
    static constexpr qsizetype earlyMarkLimit = 128;

signals:
    // One incoming message was read; nextUnreadId is null when no unread one is left.
    void messageRead(qint64 contactId, const QVariant &nextUnreadId);
    // The service deleted the whole chat.
    void chatDeleted();
    // The contact came online or went offline (lastOnline: the moment it was reported).
    void presenceReported(bool online, const QDateTime &lastOnline);
    // The contact started or stopped typing; nothing on screen follows it.
    void peerTypingChanged();
    // A frame's handling has ended (applied or dropped).
    void frameHandled(const QString &type);
    // A message from the contact came without its file's size.
    void sizeUnknown(const MessageModel &message);
    // The window is shown again: what the list lays out may be read now.
    void listShownAgain(QQuickItem *list);

private:
    void onFrame(const QJsonObject &frame);
    QCoro::Task<void> dispatch(QJsonObject frame);
    void onCallCreated(const QJsonObject &frame);
    void onAllChatRead(const QJsonObject &frame);
    void onChatDeleted(const QJsonObject &frame);
    QCoro::Task<void> onMessageSent(QJsonObject frame, int offset);
    QCoro::Task<void> onMessageDelivered(QJsonObject frame, int offset);
    // The service confirmed the own item of this temporary id (by "message_sent" or a catch-up).
    void applyConfirmation(qint64 tempId, std::optional<qint64> serverId, std::optional<QDateTime> time);
    void onOutboxStatus(qint64 tempId, qint64 contactId, MessageStatus status);
    QCoro::Task<void> onMessageEdited(QJsonObject frame, int offset);
    QCoro::Task<void> onMessageDeleted(QJsonObject frame);
    QCoro::Task<void> onMessageRead(QJsonObject frame, int offset);
    QCoro::Task<void> onPrivateMessage(QJsonObject frame);
    void onPresenceOrTyping(const QString &type, const QJsonObject &frame);
    std::optional<qint64> nextUnreadId() const;
    bool hasUnreadIncoming() const;
    void onWindowVisibility();

    OpenChat &m_chat;
    QMetaObject::Connection m_subscription;
    QMetaObject::Connection m_outboxStatus;
    QMetaObject::Connection m_outboxConfirmed;
    QMetaObject::Connection m_outboxPrepared;
    QMetaObject::Connection m_outboxDropped;
    QHash<qint64, MessageModel> m_messagesById;
    // Marks the service sent for ids no item has yet: an own message whose confirmation comes
    // later (found in the history after a reconnect) takes its mark then.
    // Kept only while one of the user's messages to this chat waits for its confirmation, and the
    // newest earlyMarkLimit of them: marks of other chats' messages come here too.
    QHash<qint64, MessageStatus> m_earlyMarks;
    QList<qint64> m_earlyMarkOrder; // oldest first
    void keepEarlyMark(qint64 id, MessageStatus status);
    void forgetEarlyMarksWhenNothingWaits();
    QSet<qint64> m_readingIds;
    // Messages shown as not decrypted, by id, with their texts as they came.
    struct Sealed
    {
        qint64 contactId = 0;
        QString content;
        std::optional<QString> replyText;
    };
    QHash<qint64, Sealed> m_sealed;
    void seal(qint64 id, Sealed sealed);
    void unseal(qint64 id);
    // The text of a message from the contact with the key the chat knows now; throws when it
    // does not decrypt. chatKey is the key that opened it.
    QCoro::Task<QString> openIncoming(QString content, std::optional<QByteArray> &chatKey);
    std::optional<QDateTime> m_lastTypingSentAt;
    QTimer m_peerTypingTimer;
    QPointer<QQuickItem> m_list;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_visibility;
    bool m_initialCheckPending = false;
    // Messages from the contact are applied in the order they came, whatever their decryption
    // takes: each takes a place in line on arrival and waits for its turn.
    quint64 m_nextInLine = 0;
    quint64 m_turn = 0;

signals:
    void turnPassed();
};

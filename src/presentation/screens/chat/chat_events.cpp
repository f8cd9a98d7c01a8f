/*
 * Applies the service's socket frames and the outbox's signals to the open chat's message list,
 * local database and contact entry, and sends read receipts and typing statuses back. open
 * subscribes and close unsubscribes; each frame then runs as its own coroutine from onFrame
 * through dispatch to one handler per type. Handlers that await check the chat's guard after each
 * await and stop when it no longer holds. State shared between handlers: m_messagesById holds our
 * server-confirmed messages, m_earlyMarks holds delivered or read marks that came before their
 * confirmation, m_sealed holds undecryptable ciphertexts for retryUndecryptable, and m_nextInLine
 * with m_turn keep incoming private messages in arrival order.
 */
#include "presentation/screens/chat/chat_events.h"

#include "presentation/screens/call_screen_state.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/iso_time.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "data/models/frame_reader.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "logic/outbox.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/chat/open_chat.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

void log(const QString &line)
{
    // noquote keeps the line's own quotes and escapes out of the log.
    qInfo().noquote() << line;
}

std::optional<qint64> idOf(const QJsonObject &frame, QLatin1StringView key)
{
    // Reads a single key through FrameReader; an absent or unusable id comes back empty, and an
    // empty optional compared with a contact id is never equal, so handlers that compare it drop
    // the frame.
    return FrameReader(frame).id({key});
}

// A time of the service read leniently: none when it is no time.
std::optional<QDateTime> timeOf(const QJsonObject &frame, QLatin1StringView key, int offset)
{
    // The offset is passed in because dispatch reads it once per frame, so every time in one frame
    // gets the same shift.
    const std::optional<QDateTime> t = FrameReader(frame).time({key});
    return t ? std::optional(IsoTime::addLocalOffset(*t, offset)) : std::nullopt;
}

// A value that must be a JSON string; anything else ends the frame.
QString stringOf(const QJsonObject &frame, QLatin1StringView key)
{
    // For example a numeric "content" throws AppError here, which handleIncomingMessage catches
    // and logs, ending the frame.
    const QJsonValue v = frame.value(key);
    if (!v.isString())
        throw AppError(u"FormatException: \""_s + key + u"\" is not a string"_s);
    return v.toString();
}

// How an id looked in the frame, for the line that reports it missing.
QString rawText(const QJsonValue &value)
{
    // A missing key and a JSON null both show as "null".
    if (value.isUndefined() || value.isNull())
        return u"null"_s;
    if (value.isString())
        return value.toString().left(40);
    // QJsonDocument serialises only an object or array, so the value is wrapped in a one-element
    // array and the brackets are cut: 12.5 gives "[12.5]", then "12.5". The result is cut to 40
    // characters.
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2)).left(40);
}

} // namespace

ChatEvents::ChatEvents(OpenChat &chat, QObject *parent) : QObject(parent), m_chat(chat)
{
    // Single-shot so the peer's typing indicator ends by itself after peerTypingDuration unless
    // another typing frame restarts it.
    m_peerTypingTimer.setSingleShot(true);
    connect(&m_peerTypingTimer, &QTimer::timeout, this, &ChatEvents::peerTypingChanged);
    connect(&chat.frames(), &ChatFrames::windowChanged, this, [this] {
        // The old window's connection is dropped first so only the current window reports its
        // visibility.
        QObject::disconnect(m_visibility);
        m_window = m_chat.frames().window();
        if (m_window)
            m_visibility = connect(m_window, &QWindow::visibilityChanged, this, &ChatEvents::onWindowVisibility);
    });
}

void ChatEvents::open()
{
    // m_subscription makes open idempotent; close resets it so a later open subscribes again.
    if (m_subscription)
        return;
    m_subscription = connect(&m_chat.socket(), &SocketService::messages, this, &ChatEvents::onFrame);
    Outbox &outbox = m_chat.outbox();
    m_outboxStatus = connect(&outbox, &Outbox::statusChanged, this, &ChatEvents::onOutboxStatus);
    // A send begun in another view of this chat (one that has gone) shows here as it advances.
    m_outboxPrepared = connect(&outbox, &Outbox::itemPrepared, this, [this](const MessageModel &item) {
        // Only items for this chat's contact while it is open are taken.
        if (!m_chat.isOpen() || item.receiverId() != m_chat.contactId())
            return;
        MessageListModel &model = *m_chat.model();
        if (const std::optional<qsizetype> at = model.positionOfTempId(*item.tempId())) {
            // An item that already has its server id is newer than the outbox's copy and is left
            // as it is.
            if (!model.at(*at).id())
                model.replace(*at, item);
        } else if (!model.hasMoreNewer()) {
            // Appended only when the list shows the chat's newest end; in history mode the item
            // would land among older messages.
            model.append({item});
        }
    });
    m_outboxDropped = connect(&outbox, &Outbox::itemDropped, this, [this](qint64 tempId, qint64 contactId) {
        MessageListModel &model = *m_chat.model();
        if (!m_chat.isOpen() || contactId != m_chat.contactId())
            return;
        // Only an unconfirmed item is removed; a message the service already holds stays.
        if (const std::optional<qsizetype> at = model.positionOfTempId(tempId); at && !model.at(*at).id())
            model.remove(*at);
    });
    m_outboxConfirmed = connect(&outbox, &Outbox::confirmed, this,
                                [this](qint64 tempId, qint64 contactId, qint64 serverId, const QDateTime &at) {
                                    // Confirmations for other chats are ignored; the outbox keeps
                                    // them.
                                    if (m_chat.isOpen() && contactId == m_chat.contactId())
                                        applyConfirmation(tempId, serverId, at);
                                });
}

void ChatEvents::close()
{
    // Only m_subscription is reset, since open checks only that one; the other connections are
    // disconnected and overwritten on the next open.
    QObject::disconnect(m_subscription);
    QObject::disconnect(m_outboxStatus);
    QObject::disconnect(m_outboxConfirmed);
    QObject::disconnect(m_outboxPrepared);
    QObject::disconnect(m_outboxDropped);
    m_subscription = {};
    m_peerTypingTimer.stop();
    m_initialCheckPending = false;
    // Sealed ciphertexts belong to this opening; the list's sealed flags are cleared with them.
    m_sealed.clear();
    if (MessageListModel *model = m_chat.model())
        model->clearSealed();
}

void ChatEvents::onFrame(const QJsonObject &frame)
{
    // The coroutine is started and not awaited, so frames overlap while they wait;
    // onPrivateMessage restores order for messages itself.
    handleIncomingMessage(frame);
}

QCoro::Task<void> ChatEvents::handleIncomingMessage(QJsonObject frame)
{
    // The QPointer lets the coroutine notice the object was destroyed during an await, and then
    // frameHandled is not emitted.
    const QPointer<ChatEvents> self(this);
    const QString type = frame.value(u"type"_s).toString();
    try {
        // Any handler's throw, including stringOf's format errors and failed decryption of edits,
        // ends here and is logged with the frame type cut to 40 characters; frameHandled is still
        // emitted.
        co_await dispatch(frame);
    } catch (const std::exception &e) {
        log(u"Ошибка обработки события "_s + type.left(40) + u": "_s + failureText(e));
    }
    if (self)
        emit frameHandled(type);
}

QCoro::Task<void> ChatEvents::dispatch(QJsonObject frame)
{
    // Frames carry ciphertexts and wrapped keys: only their kind and ids reach the log.
    log(u"Meesage from websocket: "_s + SocketFrame::logForm(frame));
    // Read once per frame, so times in one frame share an offset even if the local offset changes
    // mid-handling.
    const int offset = IsoTime::localUtcOffsetNow();
    const QString type = frame.value(u"type"_s).toString();
    // Frame types not listed below are ignored without a log beyond the line above.
    if (type == u"call_created"_s)
        onCallCreated(frame);
    else if (type == u"all_chat_read"_s)
        onAllChatRead(frame);
    else if (type == u"chat_deleted"_s)
        onChatDeleted(frame);
    else if (type == u"message_sent"_s)
        co_await onMessageSent(frame, offset);
    else if (type == u"message_delivered"_s)
        co_await onMessageDelivered(frame, offset);
    else if (type == u"message_edited"_s)
        co_await onMessageEdited(frame, offset);
    else if (type == u"message_deleted"_s)
        co_await onMessageDeleted(frame);
    else if (type == u"message_read"_s)
        co_await onMessageRead(frame, offset);
    else if (type == u"private_message"_s)
        co_await onPrivateMessage(frame);
    else if (type == u"user_online"_s || type == u"user_offline"_s || type == u"typing"_s ||
             type == u"stop_typing"_s)
        onPresenceOrTyping(type, frame);
}

// --- the frames ---

void ChatEvents::onCallCreated(const QJsonObject &frame)
{
    const std::optional<QVariantMap> properties = CallScreenState::pageProperties(frame);
    // A frame that pageProperties cannot turn into call page properties is dropped.
    if (!properties)
        return;
    const auto &pushRoute = ScreenEnvironment::current().pushRoute;
    // pushRoute may be unset in the screen environment; then the call page is not opened.
    if (pushRoute)
        pushRoute(CallScreenState::route, *properties);
}

void ChatEvents::onAllChatRead(const QJsonObject &frame)
{
    // all_chat_read names who read: when the reader is our contact, all our own messages become
    // read.
    if (!m_chat.isOpen() || idOf(frame, "reader_id"_L1) != m_chat.contactId())
        return;
    MessageListModel &model = *m_chat.model();
    for (qsizetype i = 0; i < model.count(); ++i) {
        const MessageModel &m = model.at(i);
        // Only items not yet read are replaced, so unchanged rows get no update.
        if (m.isMe() && m.status() != MessageStatus::read)
            model.replace(i, m.copyWith({.status = MessageStatus::read}));
    }
}

void ChatEvents::onChatDeleted(const QJsonObject &frame)
{
    if (!m_chat.isOpen() || idOf(frame, "contact_id"_L1) != m_chat.contactId())
        return;
    // The list is cleared before chatDeleted is emitted, so listeners see an empty list.
    m_chat.model()->clear();
    emit chatDeleted();
}

QCoro::Task<void> ChatEvents::onMessageSent(QJsonObject frame, int offset)
{
    // message_sent confirms a send; it needs a temp id and must be addressed to this chat's
    // contact.
    const std::optional<qint64> tempId = idOf(frame, "temp_id"_L1);
    const std::optional<qint64> serverId = idOf(frame, "server_id"_L1);
    const std::optional<qint64> receiver = idOf(frame, "receiver_id"_L1);
    if (!m_chat.isOpen() || receiver != m_chat.contactId() || !tempId)
        co_return;
    // Taken before the first await so later checks can tell whether the chat changed meanwhile.
    const OpenChat::Guard guard = m_chat.guard();
    MessageListModel &model = *m_chat.model();
    const std::shared_ptr<LocalDbService> db = m_chat.localDb();

    // Another device's, bearing one of our temporary ids, is shown as another device's.
    const Outbox &outbox = m_chat.outbox();
    const bool another = outbox.isAnotherDevices(frame);
    // Deleted here before the service had it: the outbox takes the service's copy back.
    if (!another && outbox.isWithdrawn(*tempId))
        co_return;

    // Ours when the list has an item with this temp id or the outbox knows it; failing both, the
    // local database is asked whether a message exists under that id.
    bool own = !another && (model.positionOfTempId(*tempId).has_value() || outbox.isOwn(*tempId));
    if (!own && !another && db) {
        own = co_await db->messageExists(*tempId);
        if (!guard.current())
            co_return;
    }
    const std::optional<QDateTime> time = timeOf(frame, "timestamp"_L1, offset);
    if (own) {
        // Own sends only get their server id, time and mark; nothing is decrypted.
        applyConfirmation(*tempId, serverId, time);
        co_return;
    }

    // Sent from another device of the user.
    const std::optional<QByteArray> chatKey = co_await m_chat.chatKeyOfCurrentContact();
    if (!chatKey || !guard.current())
        co_return;
    const QString content = stringOf(frame, "content"_L1);
    QString text;
    std::optional<QString> failure;
    // A decryption failure is kept rather than thrown, so the message is still added as
    // undecryptable.
    try {
        text = co_await m_chat.openText(content, *chatKey);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard.current())
        co_return;
    const FrameReader r(frame);
    std::optional<QString> replyText;
    std::optional<QString> replyCipher;
    const std::optional<qint64> replyToId = r.id({"reply_to_id"_L1});
    // The reply is read only when both reply keys are present. When the main text failed, the
    // reply stays as its ciphertext and is kept for a retry.
    if (!r.value({"reply_to_id"_L1}).isUndefined() && !r.value({"reply_to_text"_L1}).isUndefined()) {
        replyCipher = stringOf(frame, "reply_to_text"_L1);
        replyText = replyCipher;
        if (!failure) {
            replyText = co_await m_chat.openText(*replyCipher, *chatKey);
            if (!guard.current())
                co_return;
        }
    }
    // Shown as not decrypted, as a message from the contact is: a later key may still open it.
    if (failure) {
        log(u"Ошибка расшифровки сообщения с другого устройства: "_s + *failure);
        text = CryptoService::undecryptableText(*failure);
    }
    MessageModel::Fields f;
    f.id = serverId;
    f.senderId = m_chat.myUserId();
    f.receiverId = m_chat.contactId();
    f.text = text;
    // A frame without a readable timestamp gets the current time.
    f.createdAt = time.value_or(QDateTime::currentDateTime());
    f.isMe = true;
    f.status = MessageStatus::sent;
    f.replyToId = replyToId;
    f.replyToText = replyText;
    const QJsonValue typeValue = frame.value(u"message_type"_s);
    f.messageType =
        OpenChat::messageTypeOf(typeValue.isString() ? std::optional(typeValue.toString()) : std::nullopt);
    f.fileId = r.text({"file_id"_L1});
    f.encryptedKey = r.text({"encrypted_key"_L1});
    // The same server id arriving again, for example after a catch-up brought it, is not added
    // twice.
    if (f.id && model.containsId(*f.id))
        co_return;
    // Sealed only with a server id, because retryUndecryptable finds the item by id.
    if (failure && f.id)
        rememberSealed(*f.id, content, replyCipher);
    // The list is re-sorted by creation time rather than appended to, since another device's
    // message can be older than the last item.
    QList<MessageModel> messages = model.messages();
    messages.append(MessageModel(std::move(f)));
    MessageListModel::sortByCreatedAt(messages);
    model.setMessages(messages);
}

void ChatEvents::applyConfirmation(qint64 tempId, std::optional<qint64> serverId, std::optional<QDateTime> time)
{
    MessageListModel &model = *m_chat.model();
    const std::optional<qsizetype> at = model.positionOfTempId(tempId);
    if (!at)
        return; // sent in an earlier opening of the chat
    // The reference is into the list and is read before any change below.
    const MessageModel &m = model.at(*at);
    MessageStatus mark = MessageStatus::sent;
    // A mark that came under the server id before this confirmation is applied now. For example,
    // if message_read for id 812 arrived first, the item is confirmed straight to read and 812
    // leaves both m_earlyMarks and m_earlyMarkOrder.
    if (const auto early = serverId ? m_earlyMarks.find(*serverId) : m_earlyMarks.end(); early != m_earlyMarks.end()) {
        mark = *early;
        m_earlyMarks.erase(early);
        m_earlyMarkOrder.removeOne(*serverId);
    }
    // Once the outbox has nothing pending for this contact, no kept mark can be used and all are
    // dropped.
    forgetEarlyMarksWhenNothingWaits();
    // A catch-up may have brought the service's copy first: one item stays, and as this view's
    // own confirmed message it takes the peer's marks from now on.
    if (serverId && !m.id() && model.containsId(*serverId)) {
        model.remove(*at);
        const std::optional<qsizetype> copyAt = model.positionOfId(*serverId);
        // Present, because containsId was true just above.
        MessageModel copy = model.at(*copyAt);
        // Statuses compare by their enum's integer order, so the copy only moves forward; a failed
        // copy keeps failed.
        if (int(mark) > int(copy.status()) && copy.status() != MessageStatus::failed) {
            copy = copy.copyWith({.status = mark});
            model.replace(*copyAt, copy);
        }
        m_messagesById.insert(*serverId, copy);
        return;
    }
    // Missing server id or time in the frame keeps the item's existing values.
    MessageModel confirmed = m.copyWith({.id = serverId ? serverId : m.id(),
                                         .createdAt = time ? time : m.createdAt(),
                                         .status = mark});
    model.replace(*at, confirmed);
    // Only server-confirmed own messages enter m_messagesById, and updateMessageInList applies
    // delivered and read marks only to ids found there.
    if (serverId)
        m_messagesById.insert(*serverId, confirmed);
}

// Keeps a delivered or read mark for an id not yet confirmed so applyConfirmation can apply it
// later.
void ChatEvents::keepEarlyMark(qint64 id, MessageStatus status)
{
    // Only a message still waiting for its confirmation can take a mark later.
    forgetEarlyMarksWhenNothingWaits();
    if (m_chat.outbox().itemsFor(m_chat.contactId()).isEmpty())
        return;
    // Re-marking an id already kept updates its status but not its place in the eviction order.
    if (!m_earlyMarks.contains(id))
        m_earlyMarkOrder.append(id);
    m_earlyMarks.insert(id, status);
    // Oldest ids are dropped first: with earlyMarkLimit marks held, a new id evicts the one kept
    // longest.
    while (m_earlyMarkOrder.size() > earlyMarkLimit)
        m_earlyMarks.remove(m_earlyMarkOrder.takeFirst());
}

void ChatEvents::forgetEarlyMarksWhenNothingWaits()
{
    // Also called before each keep and after each confirmation, so marks do not outlive the sends
    // they wait for.
    if (!m_earlyMarks.isEmpty() && m_chat.outbox().itemsFor(m_chat.contactId()).isEmpty()) {
        m_earlyMarks.clear();
        m_earlyMarkOrder.clear();
    }
}

void ChatEvents::onOutboxStatus(qint64 tempId, qint64 contactId, MessageStatus status)
{
    if (!m_chat.isOpen() || contactId != m_chat.contactId())
        return;
    MessageListModel &model = *m_chat.model();
    if (const std::optional<qsizetype> at = model.positionOfTempId(tempId); at && !model.at(*at).id())
        model.replace(*at, model.at(*at).copyWith({.status = status}));
}

QCoro::Task<void> ChatEvents::onMessageDelivered(QJsonObject frame, int offset)
{
    if (!m_chat.isOpen())
        co_return;
    MessageListModel &model = *m_chat.model();
    const std::optional<QDateTime> time = timeOf(frame, "timestamp"_L1, offset);
    // A frame with temp_id confirms our own send: the item becomes sent with its server id and
    // time, without early marks or m_messagesById.
    if (frame.contains(u"temp_id"_s)) {
        const std::optional<qint64> tempId = idOf(frame, "temp_id"_L1);
        if (!tempId || m_chat.outbox().isAnotherDevices(frame))
            co_return;
        const std::optional<qint64> serverId = idOf(frame, "server_id"_L1);
        if (const std::optional<qsizetype> at = model.positionOfTempId(*tempId)) {
            const MessageModel &m = model.at(*at);
            model.replace(*at, m.copyWith({.id = serverId ? serverId : m.id(),
                                           .createdAt = time ? time : m.createdAt(),
                                           .status = MessageStatus::sent}));
        }
        co_return;
    }
    // Without temp_id the frame reports the peer receiving one of our messages by server id.
    const std::optional<qint64> id = idOf(frame, "message_id"_L1);
    if (!id)
        co_return;
    updateMessageInList(*id, {.status = MessageStatus::delivered});
    if (const std::shared_ptr<LocalDbService> db = m_chat.localDb(); db && time) {
        try {
            // A failed write is ignored; the list already shows delivered.
            co_await db->updateDeliveredAt(*id, *time);
        } catch (const std::exception &) {
        }
    }
}

// Applies a peer's mark by server id to our own confirmed messages; ids not confirmed yet may be
// kept as early marks.
void ChatEvents::updateMessageInList(qint64 id, const MessageModel::Changes &change)
{
    const auto indexed = m_messagesById.constFind(id);
    if (indexed == m_messagesById.cend()) {
        // Read is always kept; delivered is kept unless read is already kept for that id, so a
        // late delivered does not overwrite it.
        if (change.status == MessageStatus::read ||
            (change.status == MessageStatus::delivered && m_earlyMarks.value(id) != MessageStatus::read))
            keepEarlyMark(id, *change.status);
        return;
    }
    MessageListModel &model = *m_chat.model();
    const std::optional<qsizetype> at = model.positionOfId(id);
    // The list's item is the newer one: an edit made since the confirmation stays.
    const MessageModel changed = (at ? model.at(*at) : *indexed).copyWith(change);
    // The index is updated even when the item has left the list, so the mark is there if it comes
    // back through this path.
    m_messagesById.insert(id, changed);
    if (at)
        model.replace(*at, changed);
}

QCoro::Task<void> ChatEvents::onMessageEdited(QJsonObject frame, int offset)
{
    // Edits are matched by server id; the text is decrypted with the current contact's key.
    const std::optional<qint64> id = idOf(frame, "message_id"_L1);
    if (!id)
        co_return;
    const std::optional<QDateTime> editedAt = timeOf(frame, "edited_at"_L1, offset);
    const OpenChat::Guard guard = m_chat.guard();
    const std::optional<QByteArray> chatKey = co_await m_chat.chatKeyOfCurrentContact();
    if (!chatKey || !guard.alive())
        co_return;
    const QString content = stringOf(frame, "content"_L1);
    // An edit in another chat does not open with this chat's key: it ends here.
    const QString text = co_await m_chat.openText(content, *chatKey);
    if (!guard.current())
        co_return;
    MessageListModel &model = *m_chat.model();
    for (qsizetype i = 0; i < model.count(); ++i) {
        // Every item with that id is replaced, keeping the rest of its fields.
        if (model.at(i).id() == id)
            model.replace(i, model.at(i).copyWith({.text = text, .editedAt = editedAt}));
    }
    // The index gets the new text too, otherwise a later delivered or read mark applied from the
    // index copy would bring back the old text.
    if (const auto indexed = m_messagesById.find(*id); indexed != m_messagesById.end())
        *indexed = indexed->copyWith({.text = text, .editedAt = editedAt});
    // The edit's text opened, so the item no longer counts as undecryptable.
    unseal(*id);
    const qint64 contactId = m_chat.contactId();
    // In history mode the list's last item is not the chat's newest.
    const bool isNewest = !model.hasMoreNewer() && !model.isEmpty() && model.at(model.count() - 1).id() == id;
    if (const std::shared_ptr<LocalDbService> db = m_chat.localDb()) {
        try {
            // The ciphertext, not the opened text, is stored; a failed write is ignored.
            co_await db->updateMessageContent(*id, content, editedAt);
        } catch (const std::exception &) {
        }
        if (!guard.current())
            co_return;
    }
    if (isNewest) {
        // Only an edit to the newest message changes the contact's last-message preview.
        if (ContactProvider *contacts = m_chat.contactProvider())
            co_await contacts->updateContactLastMessage(contactId, text, id, editedAt, true, true);
    }
}

QCoro::Task<void> ChatEvents::onMessageDeleted(QJsonObject frame)
{
    const std::optional<qint64> id = idOf(frame, "message_id"_L1);
    if (!id || !m_chat.isOpen())
        co_return;
    const OpenChat::Guard guard = m_chat.guard();
    MessageListModel &model = *m_chat.model();
    const qint64 contactId = m_chat.contactId();
    // Only a deletion in this chat may change this chat's entry in the list: the id of another
    // chat's message is not among the items.
    const bool wasHere = model.containsId(*id);
    // Walks backwards so removing an item does not shift the ones still to be visited.
    for (qsizetype i = model.count() - 1; i >= 0; --i) {
        if (model.at(i).id() == id)
            model.remove(i);
    }
    m_messagesById.remove(*id);
    unseal(*id);
    if (const std::shared_ptr<LocalDbService> db = m_chat.localDb()) {
        try {
            co_await db->deleteMessage(*id);
        } catch (const std::exception &) {
        }
        if (!guard.current())
            co_return;
    }
    if (!wasHere)
        co_return;
    ContactProvider *contacts = m_chat.contactProvider();
    if (!contacts)
        co_return;
    // With items left the contact's preview is recomputed; with none it is cleared.
    if (!model.isEmpty())
        co_await contacts->refreshContactLastMessage(contactId);
    else
        co_await contacts->updateContactLastMessage(contactId, std::nullopt, std::nullopt, std::nullopt);
}

QCoro::Task<void> ChatEvents::onMessageRead(QJsonObject frame, int offset)
{
    const std::optional<qint64> id = idOf(frame, "message_id"_L1);
    if (!id)
        co_return;
    const std::optional<QDateTime> time = timeOf(frame, "timestamp"_L1, offset);
    // The list changes only while the chat is open, but the read time is stored regardless.
    if (m_chat.isOpen())
        updateMessageInList(*id, {.status = MessageStatus::read});
    if (const std::shared_ptr<LocalDbService> db = m_chat.localDb(); db && time) {
        try {
            co_await db->updateReadAt(*id, *time);
        } catch (const std::exception &) {
        }
    }
}

QCoro::Task<void> ChatEvents::onPrivateMessage(QJsonObject frame)
{
    // Any incoming message ends the peer's typing indicator.
    if (m_peerTypingTimer.isActive()) {
        m_peerTypingTimer.stop();
        emit peerTypingChanged();
    }
    const FrameReader r(frame);
    const std::optional<qint64> sender = r.id({"sender_id"_L1});
    // The receiver may come under either key; receiver_id is tried first.
    const std::optional<qint64> receiver = r.id({"receiver_id"_L1, "recipient_id"_L1});
    if (!sender || !receiver) {
        const QJsonValue rawReceiver =
            frame.contains(u"receiver_id"_s) ? frame.value(u"receiver_id"_s) : frame.value(u"recipient_id"_s);
        log(u"Invalid private_message ids: sender_id="_s + rawText(frame.value(u"sender_id"_s)) + u" receiver_id="_s +
            rawText(rawReceiver));
        co_return;
    }
    // Messages of other chats are left to other code.
    if (*sender != m_chat.contactId() || *receiver != m_chat.myUserId()) {
        log(u"Сообщение от другого пользователя (ID: "_s + QString::number(*sender) + u"), игнорируем в этом чате"_s);
        co_return;
    }

    const QPointer<ChatEvents> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    // The place is taken before any await, so saving and showing run in arrival order even when a
    // later message decrypts first; m_turn is the place now allowed to proceed.
    const quint64 place = m_nextInLine++;
    const qint64 myId = m_chat.myUserId();
    std::optional<MessageModel> message;
    std::optional<MessageModel> row;
    bool sealed = false;
    try {
        const QString content = stringOf(frame, "content"_L1);
        std::optional<QByteArray> chatKey;
        QString text;
        std::optional<QString> failure;
        try {
            text = co_await openIncoming(content, chatKey);
        } catch (const std::exception &e) {
            failure = failureText(e);
        }
        if (!self || !guard.alive())
            co_return;
        // The contact may have made new keys that nothing told this chat of yet.
        if (failure && refreshContactKey && guard.current()) {
            const bool renewed = co_await refreshContactKey();
            if (!self || !guard.alive())
                co_return;
            if (renewed) {
                try {
                    text = co_await openIncoming(content, chatKey);
                    failure.reset();
                } catch (const std::exception &e) {
                    failure = failureText(e);
                }
                if (!self || !guard.alive())
                    co_return;
            }
        }
        if (failure) {
            // Kept, stored as it came and shown as not decrypted: a later key still opens it.
            log(u"Ошибка расшифровки входящего сообщения: "_s + *failure);
            text = CryptoService::undecryptableText(*failure);
            // The key that failed is dropped so the reply is not decrypted with it and stays as
            // ciphertext.
            chatKey.reset();
            sealed = true;
        }
        // When the chat changed, no message is built; the turn below is still waited for and
        // passed.
        if (guard.current()) {
            const std::optional<QString> replyCipher = r.text({"reply_to_text"_L1});
            std::optional<QString> replyText = replyCipher;
            if (chatKey)
                replyText = co_await m_chat.decryptReplyText(replyCipher, *chatKey);
            if (!guard.alive())
                co_return;
            const std::optional<qint64> id = r.id({"id"_L1});
            // A missing id or bad timestamp throws into the catch below, which logs it; message
            // stays empty and the turn still passes.
            if (!id)
                throw AppError(u"FormatException: no \"id\""_s);
            const std::optional<QDateTime> created = IsoTime::parse(stringOf(frame, "timestamp"_L1));
            if (!created)
                throw AppError(u"FormatException: Invalid date format"_s);
            const QJsonValue typeValue = frame.value(u"message_type"_s);
            MessageModel::Fields f;
            f.id = id;
            f.senderId = *sender;
            f.receiverId = myId;
            f.text = text;
            f.createdAt = IsoTime::addLocalOffset(*created);
            f.isMe = false;
            f.status = MessageStatus::delivered;
            f.replyToId = r.id({"reply_to_id"_L1});
            f.replyToText = replyText;
            f.messageType =
                OpenChat::messageTypeOf(typeValue.isString() ? std::optional(typeValue.toString()) : std::nullopt);
            f.fileId = r.text({"file_id"_L1});
            f.encryptedKey = r.text({"encrypted_key"_L1});
            // The shown copy holds opened text; the stored copy below holds the frame's
            // ciphertexts.
            message = MessageModel(f);
            // Stored as it came: encrypted.
            f.text = content;
            f.replyToText = replyCipher;
            row = MessageModel(std::move(f));
        }
    } catch (const std::exception &e) {
        log(u"Ошибка расшифровки входящего сообщения: "_s + failureText(e));
    }

    // Whatever happened above, this message keeps its place in line and passes its turn on.
    while (self && m_turn != place)
        co_await qCoro(this, &ChatEvents::turnPassed);
    if (!self)
        co_return;
    // Does nothing when the object is gone, since self is checked first.
    const auto passTurn = [self] {
        if (self) {
            ++self->m_turn;
            emit self->turnPassed();
        }
    };
    // Nothing to save or show: the turn passes at once so later messages are not held.
    if (!message || !guard.current()) {
        passTurn();
        co_return;
    }
    try {
        if (const std::shared_ptr<LocalDbService> db = m_chat.localDb()) {
            try {
                const QList<LocalDbService::SaveItem> rows{*row};
                // A failed save is logged and the message is still shown.
                co_await db->saveMessages(rows);
            } catch (const std::exception &e) {
                log(u"Error saving incoming message to DB: "_s + failureText(e));
            }
        }
        if (self && guard.current()) {
            MessageListModel &model = *m_chat.model();
            if (model.hasMoreNewer())
                log(u"[WebSocket] Чат в режиме истории. Сообщение сохранено в БД, но не добавлено в текущий UI."_s);
            else if (!model.containsId(*message->id())) {
                model.append({*message});
                // Sealed with the stored ciphertexts, so retryUndecryptable can open it with a
                // later key.
                if (sealed)
                    seal(*message->id(), {m_chat.contactId(), row->text(), row->replyToText()});
                // The relayed frame carries no size: it is asked for once, here, so that a small
                // picture fetches itself while a look at a bubble still asks the service nothing.
                if (message->fileId() && !message->fileSize())
                    emit sizeUnknown(*message);
            }
        }
    } catch (const std::exception &e) {
        log(u"Ошибка расшифровки входящего сообщения: "_s + failureText(e));
    }
    // Reached on every path past the wait, including after the caught exception above.
    passTurn();
}

QCoro::Task<QString> ChatEvents::openIncoming(QString content, std::optional<QByteArray> &chatKey)
{
    // The key is written to the caller's variable even when opening then fails.
    chatKey = co_await m_chat.chatKeyOfCurrentContact();
    if (!chatKey)
        throw CryptoService::noPrivateKey();
    co_return co_await m_chat.openText(content, *chatKey);
}

bool ChatEvents::shownSealed(const MessageModel &message) const
{
    // Messages without a server id are never sealed.
    return message.id() && m_sealed.contains(*message.id());
}

void ChatEvents::rememberSealed(qint64 id, const QString &content, const std::optional<QString> &replyText)
{
    // Only while the chat is open, so the contact id recorded is this chat's.
    if (m_chat.isOpen())
        seal(id, {m_chat.contactId(), content, replyText});
}

// The list shows the same: the bubble offers nothing that would take its text for the message's.
void ChatEvents::seal(qint64 id, Sealed sealed)
{
    // A second seal of the same id replaces its ciphertexts.
    m_sealed.insert(id, std::move(sealed));
    if (MessageListModel *model = m_chat.model())
        model->setSealed(id, true);
}

void ChatEvents::unseal(qint64 id)
{
    m_sealed.remove(id);
    if (MessageListModel *model = m_chat.model())
        model->setSealed(id, false);
}

QCoro::Task<void> ChatEvents::retryUndecryptable()
{
    // Nothing to retry, or no chat to show it in.
    if (m_sealed.isEmpty() || !m_chat.isOpen())
        co_return;
    const QPointer<ChatEvents> self(this);
    const OpenChat::Guard guard = m_chat.guard();
    // Each stays known as not decrypted until it opens: the bubble's actions ask meanwhile.
    const QHash<qint64, Sealed> waiting = m_sealed;
    std::optional<QByteArray> chatKey;
    try {
        chatKey = co_await m_chat.chatKeyOfCurrentContact();
    } catch (const std::exception &e) {
        // Without a key no item opens, but items gone from the list are still forgotten below.
        log(u"Ошибка расшифровки входящего сообщения: "_s + failureText(e));
    }
    if (!self || !guard.current())
        co_return;
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        // Ciphertexts kept for another contact stay sealed for that contact.
        if (it->contactId != m_chat.contactId())
            continue;
        std::optional<QString> text;
        std::optional<QString> replyText = it->replyText;
        if (chatKey) {
            try {
                text = co_await m_chat.openText(it->content, *chatKey);
                replyText = co_await m_chat.decryptReplyText(it->replyText, *chatKey);
            } catch (const std::exception &) {
            }
            if (!self || !guard.current())
                co_return;
        }
        MessageListModel &model = *m_chat.model();
        const std::optional<qsizetype> at = model.positionOfId(it.key());
        // The item left the list, so its sealed entry is dropped.
        if (!at) {
            unseal(it.key());
            continue;
        }
        // Still not opened: stays sealed for a later retry.
        if (!text)
            continue;
        unseal(it.key());
        // The list's current fields are kept and only text and reply text change.
        MessageModel::Fields opened = model.at(*at).fields();
        opened.text = *text;
        opened.replyToText = replyText;
        model.replace(*at, MessageModel(std::move(opened)));
    }
}

void ChatEvents::onPresenceOrTyping(const QString &type, const QJsonObject &frame)
{
    if (type == u"user_online"_s || type == u"user_offline"_s) {
        // Presence of anyone but this chat's contact is ignored.
        if (!m_chat.isOpen() || idOf(frame, "user_id"_L1) != m_chat.contactId())
            return;
        // The local current time is reported, not a time from the frame.
        emit presenceReported(type == u"user_online"_s, QDateTime::currentDateTime());
        return;
    }
    if (!m_chat.isOpen() || idOf(frame, "sender_id"_L1) != m_chat.currentContact().id())
        return;
    // typing restarts the timer, stop_typing ends it; peerTypingChanged is emitted either way.
    if (type == u"typing"_s)
        m_peerTypingTimer.start(peerTypingDuration);
    else
        m_peerTypingTimer.stop();
    emit peerTypingChanged();
}

// --- reads ---

bool ChatEvents::windowShown() const
{
    const QWindow *window = m_chat.frames().window();
    // No window counts as shown.
    if (!window)
        return true;
    // Hidden and minimised count as not shown; any other visibility counts as shown.
    const QWindow::Visibility v = window->visibility();
    return v != QWindow::Hidden && v != QWindow::Minimized;
}

void ChatEvents::onWindowVisibility()
{
    if (!windowShown() || !m_chat.isOpen())
        return;
    // Runs an initial check put off while the window was not shown.
    if (m_initialCheckPending)
        initialReadCheck();
    // The list is told it is visible again.
    if (m_list)
        emit listShownAgain(m_list);
}

void ChatEvents::setList(QQuickItem *list)
{
    m_list = list;
}

bool ChatEvents::hasUnreadIncoming() const
{
    const MessageListModel &model = *m_chat.model();
    for (qsizetype i = 0; i < model.count(); ++i) {
        if (!model.at(i).isMe() && model.at(i).status() != MessageStatus::read)
            return true;
    }
    return false;
}

std::optional<qint64> ChatEvents::nextUnreadId() const
{
    const MessageListModel &model = *m_chat.model();
    for (qsizetype i = 0; i < model.count(); ++i) {
        // The first unread incoming item in list order, or none.
        const MessageModel &m = model.at(i);
        if (!m.isMe() && m.status() != MessageStatus::read)
            return m.id();
    }
    return std::nullopt;
}

void ChatEvents::itemShown(const MessageModel &message, double visibleFraction)
{
    // Only incoming, not yet read items that shownEnoughToRead accepts are marked.
    if (shownEnoughToRead(visibleFraction) && !message.isMe() && message.status() != MessageStatus::read)
        markAsRead(message);
}

QCoro::Task<void> ChatEvents::markAsRead(MessageModel message)
{
    // m_readingIds keeps the same id from being marked twice while earlier marking is under way.
    if (!message.id() || message.isMe() || message.status() == MessageStatus::read ||
        m_readingIds.contains(*message.id()))
        co_return;
    // Laid out is not seen: a hidden or minimised window reads nothing.
    if (!m_chat.isOpen() || !windowShown())
        co_return;
    const qint64 id = *message.id();
    m_readingIds.insert(id);
    log(u"[DEBUG] Плавное прочтение сообщения ID: "_s + QString::number(id));
    MessageListModel &model = *m_chat.model();
    // The list changes first, so nextUnreadId below already skips this message.
    if (const std::optional<qsizetype> at = model.positionOfId(id))
        model.replace(*at, model.at(*at).copyWith({.status = MessageStatus::read}));
    const std::optional<qint64> next = nextUnreadId();
    // The next unread id goes out as a number, or as null when none is left.
    emit messageRead(m_chat.contactId(), next ? QVariant(*next) : QVariant::fromValue(nullptr));
    m_chat.socket().sendReadReceipt(id);
    if (const std::shared_ptr<LocalDbService> db = m_chat.localDb()) {
        try {
            co_await db->updateReadAt(id, QDateTime::currentDateTime());
        } catch (const std::exception &e) {
            // A failed read time in the database is logged; the receipt was already sent.
            log(u"Ошибка при сохранении статуса прочтения в БД: "_s + failureText(e));
        }
    }
}

QCoro::Task<void> ChatEvents::markAllLocalMessagesAsRead()
{
    MessageListModel &model = *m_chat.model();
    // Incoming items become read in the list before the contact and database are updated.
    for (qsizetype i = 0; i < model.count(); ++i) {
        const MessageModel &m = model.at(i);
        if (!m.isMe() && m.status() != MessageStatus::read)
            model.replace(i, m.copyWith({.status = MessageStatus::read}));
    }
    const qint64 contactId = m_chat.contactId();
    const qint64 myId = m_chat.myUserId();
    const std::shared_ptr<LocalDbService> db = m_chat.localDb();
    const OpenChat::Guard guard = m_chat.guard();
    if (ContactProvider *contacts = m_chat.contactProvider()) {
        // Zero unread and zero first unread id clear the contact's unread badge.
        const ContactUpdate allRead{.unreadCount = 0, .firstUnreadMessageId = 0};
        co_await contacts->updateContact(contactId, allRead);
        // When the guard no longer holds, the database is not touched.
        if (!guard.alive())
            co_return;
    }
    if (db) {
        try {
            co_await db->markAllAsRead(contactId, myId);
        } catch (const std::exception &e) {
            log(u"Ошибка при пометке всех сообщений прочитанными в БД: "_s + failureText(e));
        }
    }
}

void ChatEvents::initialReadCheck()
{
    if (!m_chat.isOpen())
        return;
    // Put off until onWindowVisibility sees the window shown.
    if (!windowShown()) {
        m_initialCheckPending = true;
        return;
    }
    m_initialCheckPending = false;
    // The whole chat is reported read when no incoming item is unread, or when m_chat's
    // firstReportedIndex is 0.
    if (!hasUnreadIncoming() || m_chat.firstReportedIndex() == 0) {
        m_chat.socket().sendReadAllChat(m_chat.contactId());
        markAllLocalMessagesAsRead();
    }
}

void ChatEvents::bottomReadCheck()
{
    // Does nothing when hidden or when nothing incoming is unread.
    if (!m_chat.isOpen() || !windowShown() || !hasUnreadIncoming())
        return;
    log(u"DEBUG: Пользователь внизу чата, отправляем прочтение всех сообщений"_s);
    m_chat.socket().sendReadAllChat(m_chat.currentContact().id());
    markAllLocalMessagesAsRead();
}

// --- typing ---

void ChatEvents::sendTypingStatus()
{
    if (!m_chat.isOpen())
        return;
    // clock() rather than the system time lets the interval be driven from outside.
    const QDateTime now = clock();
    // Throttled: with an interval of 3000 ms, typing at 0 ms sends, at 2000 ms does not, at 3500
    // ms sends. Exactly one interval later still does not send.
    if (m_lastTypingSentAt && m_lastTypingSentAt->msecsTo(now) <= typingInterval.count())
        return;
    m_lastTypingSentAt = now;
    m_chat.socket().sendOrdered({{"type"_L1, u"typing"_s}, {"receiver_id"_L1, m_chat.currentContact().id()}});
}

void ChatEvents::sendStopTypingStatus()
{
    // Sent without the throttle and without resetting m_lastTypingSentAt.
    m_chat.socket().sendOrdered({{"type"_L1, u"stop_typing"_s}, {"receiver_id"_L1, m_chat.currentContact().id()}});
}

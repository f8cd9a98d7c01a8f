#include "presentation/screens/main_window/main_window_events.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/iso_time.h"
#include "core/notification_payload.h"
#include "core/session_generation.h"
#include "core/system_chat.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "data/models/frame_reader.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "logic/outbox.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/main_window/chat_list.h"
#include "presentation/screens/main_window/main_window_context.h"
#include "presentation/screens/main_window/selected_chat.h"
#include "presentation/widgets/chat_list_texts.h"
#include "presentation/widgets/chat_notifications.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QScopeGuard>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

std::optional<qint64> idOf(const QJsonValue &value)
{
    return FrameReader::idOf(value);
}

std::optional<QDateTime> serviceTime(const QJsonValue &value)
{
    return FrameReader::serviceTimeOf(value);
}

// A frame's time that is there but not text ends the frame's handling.
bool malformedTime(const QJsonValue &timestamp)
{
    return !timestamp.isUndefined() && !timestamp.isNull() && !timestamp.isString();
}

// A notification id when the message has none: the clock, below 1000000000.
qint64 clockNotificationId()
{
    const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    return ((micros % 1000000000) + 1000000000) % 1000000000;
}

struct Decrypted
{
    enum class Kind
    {
        ok,
        failed
    };
    Kind kind = Kind::failed;
    QString text;
    // What the list shows for a text that did not decrypt: settled, never the decrypting state.
    QString undecryptable() const { return CryptoService::undecryptableText(failure); }
    QString failure;
};

// A ciphertext of the chat with this peer, with the process-wide chat key of the peer.
QCoro::Task<Decrypted> decryptFor(std::shared_ptr<CryptoService> crypto, Contact peer, QString cipher)
{
    Decrypted result;
    if (SystemChat::textsArePlain(peer.id())) {
        result.text = cipher;
        result.kind = Decrypted::Kind::ok;
        co_return result;
    }
    try {
        // Without a key the text is as undecryptable as one under a wrong key, and settled as such.
        const std::optional<QString> privateKey = co_await crypto->getPrivateKey();
        if (!privateKey || privateKey->isEmpty())
            throw CryptoService::noPrivateKey();
        if (!peer.publicKey() || peer.publicKey()->isEmpty())
            throw CryptoService::noPublicKey();
        const QByteArray key = co_await crypto->deriveSharedSecret(*privateKey, *peer.publicKey(), peer.id());
        result.text = co_await crypto->decryptMessage(cipher, key);
        result.kind = Decrypted::Kind::ok;
    } catch (const std::exception &e) {
        result.kind = Decrypted::Kind::failed;
        result.failure = failureText(e);
    }
    co_return result;
}

} // namespace

MainWindowEvents::MainWindowEvents(MainWindowContext &context, ChatList &list, SelectedChat &openChat)
    : m_context(context), m_list(list), m_selectedChat(openChat), m_crypto(std::make_shared<CryptoService>())
{
    // Ends with the window: no frame is handled once it has closed.
    SocketService &socket = SocketService::instance();
    connect(&socket, &SocketService::messages, this, &MainWindowEvents::onFrame);
    // Frames that came while no socket was open are lost: previews, unread counts and the
    // order are taken from the service again once one is back.
    connect(&socket, &SocketService::channelEnded, this, [this] { m_missedFrames = true; });
    connect(&socket, &SocketService::channelOpened, this, [this] {
        if (!std::exchange(m_missedFrames, false) || !m_context.provider() || SessionGeneration::signOutUnderWay())
            return;
        qInfo().noquote() << "[WebSocket] Соединение восстановлено, список чатов загружается заново";
        m_list.refreshData();
    });
}

void MainWindowEvents::onFrame(const QJsonObject &frame)
{
    handleIncomingMessage(frame);
}

QCoro::Task<void> MainWindowEvents::handleIncomingMessage(QJsonObject frame)
{
    // A frame that arrives while a sign-out runs belongs to the account that is going.
    if (!m_context.provider() || SessionGeneration::signOutUnderWay())
        co_return;
    const QString type = frame.value(u"type"_s).toString();

    if (type == u"private_message"_s) {
        co_await onPrivateMessage(frame);
    } else if (type == u"message_read"_s || type == u"all_chat_read"_s) {
        co_await onReadMark(frame, type == u"all_chat_read"_s);
    } else if (type == u"message_sent"_s) {
        co_await onMessageSent(frame);
    } else if (type == u"message_deleted"_s) {
        if (const auto messageId = idOf(frame.value(u"message_id"_s)))
            co_await onMessageDeleted(*messageId);
    } else if (type == u"chat_deleted"_s) {
        const auto contactId = idOf(frame.value(u"contact_id"_s));
        if (contactId && m_context.signedInUserId())
            co_await onChatDeleted(*contactId);
    } else if (type == u"user_updated"_s) {
        if (const auto userId = idOf(frame.value(u"user_id"_s)))
            co_await onUserUpdated(*userId);
    } else if (type == u"user_online"_s || type == u"user_offline"_s) {
        if (const auto userId = idOf(frame.value(u"user_id"_s)))
            onPresence(*userId, type == u"user_online"_s);
    } else if (type == u"message_edited"_s) {
        co_await onMessageEdited(frame);
    }
}

QCoro::Task<std::optional<Contact>> MainWindowEvents::ensureEntry(qint64 userId)
{
    const MainWindowContext::Guard guard = m_context.guard();
    if (auto found = m_context.entry(userId))
        co_return found;
    ContactProvider *contacts = m_context.provider();
    if (!contacts)
        co_return std::nullopt;
    if (m_ensuring.contains(userId)) {
        // Another frame is fetching this user: wait for its fetch instead of a second one.
        while (guard.alive() && m_ensuring.contains(userId))
            co_await qCoro(this, &MainWindowEvents::entryEnsured);
    } else {
        m_ensuring.insert(userId);
        co_await contacts->updateContact(userId);
        if (!guard.alive())
            co_return std::nullopt;
        m_ensuring.remove(userId);
        emit entryEnsured(userId);
    }
    if (!guard.alive())
        co_return std::nullopt;
    auto found = m_context.entry(userId);
    co_return found;
}

// --- an incoming message ---

QCoro::Task<void> MainWindowEvents::onPrivateMessage(QJsonObject frame)
{
    // The decrypted text must not reach a notification or the list after a sign-out.
    const MainWindowContext::Guard guard = m_context.guard();
    const auto sender = idOf(frame.value(u"sender_id"_s));
    if (!sender)
        co_return;
    // One message of a sender at a time: each counts its unread from the entry the one before
    // left, else two close messages both count from the same entry and the first unread is lost.
    while (guard.alive() && m_handlingSenders.contains(*sender))
        co_await qCoro(this, &MainWindowEvents::senderHandled);
    if (!guard.current())
        co_return;
    m_handlingSenders.insert(*sender);
    const qint64 senderId = *sender;
    const auto release = qScopeGuard([this, screen = guard.screen, senderId] {
        if (screen) {
            m_handlingSenders.remove(senderId);
            emit senderHandled(senderId);
        }
    });
    const auto &active = ScreenEnvironment::current().activeChatId;
    if (active && active() == sender)
        co_return;
    const std::optional<Contact> found = co_await ensureEntry(*sender);
    if (!found || !guard.current())
        co_return;
    const qint64 n = found->unreadCount();
    const std::optional<qint64> firstUnread = found->firstUnreadMessageId();
    const std::optional<qint64> messageId = idOf(frame.value(u"id"_s));

    const Decrypted decrypted = co_await decryptFor(m_crypto, *found, frame.value(u"content"_s).toString());
    if (!guard.current())
        co_return;
    const bool ok = decrypted.kind == Decrypted::Kind::ok;
    QString text = ok ? decrypted.text : u"Новое сообщение"_s;
    // A photo, note or file without a caption is named by its type, in the list and the
    // notification alike, as a confirmed own one is: an empty line tells the user nothing.
    if (ok && text.trimmed().isEmpty())
        text = ChatListTexts::typePlaceholder(
            MessageModel::parseMessageType(frame.value(u"message_type"_s).toString()));

    const QJsonValue timestamp = frame.value(u"timestamp"_s);
    if (malformedTime(timestamp))
        co_return;
    co_await showLocalNotification(text, messageId, *sender, timestamp.toString(),
                                   ChatListTexts::senderDisplayName(*found));
    if (!guard.current())
        co_return;

    qint64 unread = n + 1;
    const QJsonValue given = frame.value(u"unread_count"_s);
    if (!given.isUndefined() && !given.isNull()) {
        const auto parsed = given.isDouble() ? idOf(given) : std::nullopt;
        if (!parsed)
            co_return;
        unread = *parsed;
    }
    ContactUpdate update;
    update.lastMessage = ok ? text : decrypted.undecryptable();
    update.lastMessageTime = serviceTime(timestamp);
    update.isLastMsgDecrypted = true;
    update.unreadCount = unread;
    update.firstUnreadMessageId = n != 0 ? firstUnread : messageId;
    // This message is now the newest: a later deletion or edit of it must find it in the entry.
    update.lastMessageId = messageId;
    if (ContactProvider *contacts = m_context.provider())
        co_await contacts->updateContact(*sender, update);
}

QCoro::Task<void> MainWindowEvents::showLocalNotification(QString text, std::optional<qint64> id,
                                                          qint64 senderId, QString timestamp, QString title)
{
    const qint64 notificationId = id ? *id : clockNotificationId();
    const QString time = timestamp.isEmpty() ? IsoTime::write(QDateTime::currentDateTime()) : timestamp;
    const QString payload = NotificationPayload::encode(senderId, time);
    // A notification that fails is only logged: the list update of its frame goes on.
    co_await ChatNotifications::show(senderId, notificationId, title, text, payload);
}

// --- marks, confirmations, deletions and edits ---

QCoro::Task<void> MainWindowEvents::onReadMark(QJsonObject frame, bool wholeChat)
{
    const auto sender = idOf(frame.value(u"sender_id"_s));
    const auto reader = idOf(frame.value(wholeChat ? u"reader_id"_s : u"receiver_id"_s));
    if (!sender || !reader || reader != m_context.signedInUserId())
        co_return;
    const auto found = m_context.entry(*sender);
    if (!found || found->unreadCount() <= 0)
        co_return;
    qint64 count = 0;
    const QJsonValue given = frame.value(u"unread_count"_s);
    if (wholeChat) {
        count = 0;
    } else if (given.isUndefined() || given.isNull()) {
        // A null count is no count, as a null time is no time.
        count = found->unreadCount() - 1;
    } else {
        const auto parsed = given.isDouble() ? idOf(given) : std::nullopt;
        if (!parsed)
            co_return;
        count = *parsed;
    }
    co_await m_context.provider()->updateContact(*sender, ContactUpdate{.unreadCount = count});
}

QCoro::Task<void> MainWindowEvents::onMessageSent(QJsonObject frame)
{
    const MainWindowContext::Guard guard = m_context.guard();
    const auto receiver = idOf(frame.value(u"receiver_id"_s));
    if (!receiver)
        co_return;
    // Deleted before the service had it: its copy is being taken back and is never the newest.
    if (const auto tempId = idOf(frame.value(u"temp_id"_s)); tempId && Outbox::instance().isWithdrawn(*tempId))
        co_return;
    const std::optional<Contact> found = co_await ensureEntry(*receiver);
    if (!guard.alive() || !found)
        co_return;
    const QString placeholder = ChatListTexts::typePlaceholder(
        MessageModel::parseMessageType(frame.value(u"message_type"_s).toString()));
    QString preview = placeholder;
    const QString content = frame.value(u"content"_s).toString();
    if (!content.isEmpty()) {
        const Decrypted decrypted = co_await decryptFor(m_crypto, *found, content);
        if (!guard.current())
            co_return;
        if (decrypted.kind == Decrypted::Kind::ok)
            preview = decrypted.text.trimmed().isEmpty() ? placeholder : decrypted.text;
        else
            preview = decrypted.undecryptable();
    }
    const std::optional<qint64> serverId = idOf(frame.value(u"server_id"_s));
    const QJsonValue timestamp = frame.value(u"timestamp"_s);
    if (malformedTime(timestamp))
        co_return;
    const std::optional<QDateTime> time = serviceTime(timestamp);
    const std::optional<QString> text = preview.isEmpty() ? std::nullopt : std::optional(preview);
    // Nothing to show would remove the entry: a confirmation never deletes a chat.
    if (!text && !serverId && !time)
        co_return;
    // Every text here is settled (read, a type's name, or saying it does not decrypt); without one
    // the entry keeps its preview and its state.
    const std::optional<bool> settled = text ? std::optional(true) : std::nullopt;
    if (ContactProvider *contacts = m_context.provider())
        co_await contacts->updateContactLastMessage(*receiver, text, serverId, time, false, settled);
    if (!guard.alive())
        co_return;
    Contact::Changes changes;
    changes.lastMessage = text;
    changes.lastMessageTime = time;
    changes.lastMessageId = serverId;
    changes.isLastMsgDecrypted = settled;
    m_selectedChat.applyLastMessage(*receiver, changes);
}

QCoro::Task<void> MainWindowEvents::onMessageDeleted(qint64 messageId)
{
    ContactProvider *contacts = m_context.provider();
    for (const Contact &c : contacts->contacts()) {
        if (c.lastMessageId() == messageId) {
            const qint64 id = c.id();
            co_await contacts->refreshContactLastMessage(id);
            break;
        }
    }
}

QCoro::Task<void> MainWindowEvents::onChatDeleted(qint64 contactId)
{
    const MainWindowContext::Guard guard = m_context.guard();
    const std::optional<qint64> me = m_context.signedInUserId();
    const auto &dbHook = ScreenEnvironment::current().localDb;
    if (const std::shared_ptr<LocalDbService> db = dbHook ? dbHook() : nullptr) {
        try {
            co_await db->deleteChatHistory(contactId, *me);
        } catch (const std::exception &e) {
            qInfo().noquote() << u"Не удалось удалить локальную историю чата: "_s + failureText(e);
        }
        if (!guard.alive())
            co_return;
    }
    // Only a listed chat is removed: for an absent one the provider would fetch and add the user.
    ContactProvider *contacts = m_context.provider();
    if (contacts && m_context.entry(contactId))
        co_await contacts->updateContactLastMessage(contactId, std::nullopt, std::nullopt, std::nullopt);
    if (!guard.alive())
        co_return;
    m_selectedChat.closeDeleted(contactId);
}

QCoro::Task<void> MainWindowEvents::onUserUpdated(qint64 userId)
{
    const MainWindowContext::Guard guard = m_context.guard();
    co_await m_context.provider()->updateContact(userId);
    if (guard.current())
        m_list.loadLocalNames();
}

void MainWindowEvents::onPresence(qint64 userId, bool online)
{
    m_context.provider()->updateContactOnlineStatus(userId, online);
    m_selectedChat.followPresence(userId);
}

QCoro::Task<void> MainWindowEvents::onMessageEdited(QJsonObject frame)
{
    const MainWindowContext::Guard guard = m_context.guard();
    const auto messageId = idOf(frame.value(u"message_id"_s));
    const auto sender = idOf(frame.value(u"sender_id"_s));
    if (!messageId || !sender)
        co_return;
    // The service tells both parties: the chat is with the other one.
    const std::optional<qint64> party =
        sender == m_context.signedInUserId() ? idOf(frame.value(u"receiver_id"_s)) : sender;
    if (!party)
        co_return;
    const std::optional<Contact> found = co_await ensureEntry(*party);
    if (!guard.alive() || !found || found->lastMessageId() != messageId)
        co_return;
    const std::optional<QDateTime> editedAt = serviceTime(frame.value(u"edited_at"_s));
    const Decrypted decrypted = co_await decryptFor(m_crypto, *found, frame.value(u"content"_s).toString());
    if (!guard.current())
        co_return;
    // A newer message may have come while decrypting: the edit must not bring the old one back.
    const std::optional<Contact> current = m_context.entry(*party);
    if (!current || current->lastMessageId() != messageId)
        co_return;
    const QString text = decrypted.kind == Decrypted::Kind::ok ? decrypted.text : decrypted.undecryptable();
    if (ContactProvider *contacts = m_context.provider())
        co_await contacts->updateContactLastMessage(*party, text, messageId, editedAt, true, true);
}

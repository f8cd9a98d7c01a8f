/*
 * Carries each outgoing message from the local store to the socket until the service confirms it
 * with its own id. submit stores the row and sends the frame. A per-message deadline marks it
 * failed and starts a history check, and onFrame turns a message_sent frame, or a
 * message_delivered frame carrying a temporary id, into confirm, which moves the row to the
 * service's id. A frame that shares a temporary id but belongs to another device is told apart and
 * ignored. When a channel ends, its waiting messages fail; when a new one opens, afterReconnect
 * reads each chat's history, confirms what the service already has, and resends the rest, resealed
 * under the contact's new key if needed. m_session, bumped by clear, stops any coroutine begun
 * earlier.
 */
#include "logic/outbox.h"

#include "core/failure_text.h"
#include "core/iso_time.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "data/models/frame_reader.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"

#include <QDebug>
#include <QJsonArray>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

void log(const QString &line)
{
    qInfo().noquote() << line;
}

// A reconnect looks through the chat's history a page at a time, at most this many pages back.
constexpr int reconcilePage = 20;
// At most 20 × 25 = 500 messages are read back per chat in one reconcile.
constexpr int reconcilePages = 25;
// The service's time and the device's may differ by the rounding of either.
constexpr qint64 madeAtSlackMs = 1000;

// Makes an empty text equal to none, so an item with fileId "" matches a stored message without a
// file id.
std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

// Parameters are taken by value because confirm does not await this coroutine. The row is saved
// under the service's id before the temporary row is deleted, so a failed save leaves the
// temporary row in place.
QCoro::Task<void> moveRow(std::shared_ptr<LocalDbService> db, qint64 tempId, MessageModel row)
{
    try {
        const QList<LocalDbService::SaveItem> rows{row};
        co_await db->saveMessages(rows);
        co_await db->deleteMessage(tempId);
    } catch (const std::exception &e) {
        log(u"Ошибка при сохранении подтверждённого сообщения в локальную базу: "_s + failureText(e));
    }
}

} // namespace

// One outgoing message: its item for the views, its row for the local store, its frame for the
// socket, and the contact's public key. Entries are held by shared pointer so coroutines keep them
// across awaits after m_entries drops them.
struct Outbox::Entry
{
    Message message;
    std::shared_ptr<LocalDbService> db;
    MessageStatus status = MessageStatus::sending;
    quint64 channel = 0; // the channel that took the frame last; 0: none
    // The contact's keys it was sealed under before it was sealed again: a copy that went out
    // under one of them may be at the service with its confirmation lost.
    QStringList earlierKeys;
    QStringList earlierContents; // its texts' ciphertexts under those
    QTimer deadline;

    // Precondition: an entry only exists for an item with a temporary id, and this dereferences it
    // unchecked.
    qint64 tempId() const { return *message.item.tempId(); }
    qint64 contactId() const { return message.item.receiverId(); }
};

Outbox &Outbox::instance()
{
    // As long-lived as the socket it listens to.
    static Outbox *const outbox = new Outbox();
    return *outbox;
}

// The API object goes through deleteLater, so its deletion waits for the event loop.
Outbox::Outbox()
    : m_api(new ApiService, [](ApiService *api) { api->deleteLater(); }), m_crypto(std::make_unique<CryptoService>())
{
    SocketService &socket = SocketService::instance();
    m_lookAgain.setSingleShot(true);
    connect(&m_lookAgain, &QTimer::timeout, this, [this] {
        SocketService &socket = SocketService::instance();
        // Only the channel that scheduled the retry may run it; a newer channel gets its own
        // afterReconnect from channelOpened.
        if (socket.channelNumber() == m_lookAgainChannel && socket.isOpen())
            afterReconnect(m_lookAgainChannel);
    });
    connect(&socket, &SocketService::messages, this, &Outbox::onFrame);
    connect(&socket, &SocketService::channelOpened, this, &Outbox::onChannelOpened);
    connect(&socket, &SocketService::channelEnded, this, &Outbox::onChannelEnded);
}

Outbox::~Outbox() = default;

QCoro::Task<MessageStatus> Outbox::submit(Message message, std::shared_ptr<LocalDbService> db)
{
    const qint64 tempId = *message.item.tempId();
    // Captured before the await: if clear runs meanwhile, the message is not sent and failed is
    // returned.
    const quint64 session = m_session;
    // Stored before the frame goes: a confirmation can then never find the row missing.
    if (db) {
        try {
            co_await db->insertMessage(message.row);
        } catch (const std::exception &e) {
            log(u"Ошибка при сохранении сообщения в локальную базу: "_s + failureText(e));
        }
    }
    // A withdraw during the insert also stops the send, though the row was already stored.
    if (session != m_session || m_withdrawn.contains(tempId))
        co_return MessageStatus::failed;
    // Reuses the entry that prepare may have made, so the views keep seeing one item for this
    // temporary id.
    const std::shared_ptr<Entry> entry = entryFor(message.item);
    entry->message = std::move(message);
    entry->db = std::move(db);
    send(*entry);
    co_return entry->status;
}

std::shared_ptr<Outbox::Entry> Outbox::entryFor(const MessageModel &item)
{
    const qint64 tempId = *item.tempId();
    if (const std::shared_ptr<Entry> known = m_entries.value(tempId))
        return known;
    auto entry = std::make_shared<Entry>();
    entry->message.item = item;
    entry->status = item.status();
    entry->deadline.setSingleShot(true);
    // The lambda captures the id, not the entry, and looks it up again, so a confirmed, withdrawn
    // or cleared message is ignored.
    connect(&entry->deadline, &QTimer::timeout, this, [this, tempId] {
        const auto it = m_entries.constFind(tempId);
        if (it == m_entries.cend() || (*it)->status != MessageStatus::sending)
            return;
        log(u"[Outbox] Сервер не подтвердил сообщение, временный id "_s + QString::number(tempId));
        setStatus(**it, MessageStatus::failed);
        // The service may have it and only its answer was lost.
        reconcile((*it)->contactId());
    });
    m_entries.insert(tempId, entry);
    return entry;
}

bool Outbox::hasGoneOut(qint64 tempId) const
{
    const std::shared_ptr<Entry> entry = m_entries.value(tempId);
    // True once submit has given the entry its frame, whether or not the socket took it.
    return entry && !entry->message.frame.isEmpty();
}

void Outbox::prepare(const MessageModel &item)
{
    if (!item.tempId() || m_withdrawn.contains(*item.tempId()))
        return;
    const std::shared_ptr<Entry> entry = entryFor(item);
    // After submission the outbox's own status marks take precedence over the caller's item.
    if (!entry->message.frame.isEmpty())
        return; // its frame has gone out: the outbox's marks stand
    entry->message.item = item;
    entry->status = item.status();
    emit itemPrepared(item);
}

void Outbox::drop(qint64 tempId)
{
    const std::shared_ptr<Entry> entry = m_entries.value(tempId);
    // Only a message whose frame has not gone out can be dropped; a sent one waits for
    // confirmation or withdraw.
    if (!entry || !entry->message.frame.isEmpty())
        return;
    m_entries.remove(tempId);
    emit itemDropped(tempId, entry->contactId());
}

void Outbox::send(Entry &entry)
{
    SocketService &socket = SocketService::instance();
    const bool taken = socket.sendOrderedOnce(entry.message.frame);
    if (!taken) {
        // A frame the socket refused belongs to no channel, so afterReconnect, which resends
        // entries whose channel differs from the new one, picks it up.
        entry.channel = 0;
        setStatus(entry, MessageStatus::failed);
        return;
    }
    // The channel that took it, open or still opening.
    entry.channel = socket.channelNumber();
    entry.deadline.start(confirmTimeout);
    setStatus(entry, MessageStatus::sending);
}

void Outbox::setStatus(Entry &entry, MessageStatus status)
{
    // The deadline stops for any settled status, even when that status is unchanged.
    if (status != MessageStatus::sending)
        entry.deadline.stop();
    if (entry.status == status)
        return;
    entry.status = status;
    // The item copy carries the status too, so itemsFor and item report it.
    entry.message.item = entry.message.item.copyWith({.status = status});
    emit statusChanged(entry.tempId(), entry.contactId(), status);
}

QList<MessageModel> Outbox::itemsFor(qint64 contactId) const
{
    QList<MessageModel> items;
    for (const auto &entry : m_entries) {
        if (entry->contactId() == contactId)
            items.append(entry->message.item);
    }
    // m_entries is a hash with no order, so items are sorted by temporary id; reconcile confirms
    // the first item in this order that matches.
    std::sort(items.begin(), items.end(),
              [](const MessageModel &a, const MessageModel &b) { return *a.tempId() < *b.tempId(); });
    return items;
}

std::optional<MessageModel> Outbox::item(qint64 tempId) const
{
    const auto it = m_entries.constFind(tempId);
    return it == m_entries.cend() ? std::nullopt : std::optional((*it)->message.item);
}

void Outbox::withdraw(qint64 tempId)
{
    // Recorded first, so a later submit, prepare or frame for this id treats it as withdrawn. An
    // unsent entry is removed without itemDropped.
    m_withdrawn.insert(tempId);
    const std::shared_ptr<Entry> entry = m_entries.take(tempId);
    if (!entry || entry->message.frame.isEmpty())
        return;
    // Its frame went out: the service may have it with only the confirmation lost.
    entry->deadline.stop();
    m_withdrawnOut.insert(tempId, entry);
    reconcile(entry->contactId());
}

QList<std::shared_ptr<Outbox::Entry>> Outbox::withdrawnFor(qint64 contactId) const
{
    QList<std::shared_ptr<Entry>> entries;
    for (const auto &entry : m_withdrawnOut) {
        if (entry->contactId() == contactId)
            entries.append(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a->tempId() < b->tempId(); });
    return entries;
}

void Outbox::takeBack(qint64 tempId, qint64 serverId)
{
    m_withdrawnOut.remove(tempId);
    // Guards against sending the delete twice when both a frame and reconcile find the same copy.
    if (m_takenBack.contains(tempId))
        return;
    m_takenBack.insert(tempId);
    m_takenBackIds.insert(serverId);
    // Also counted as confirmed, so reconcile does not match this service message to any other
    // item.
    m_confirmedIds.insert(serverId);
    log(u"[Outbox] Удалённое до подтверждения сообщение удаляется и у сервера: временный id "_s +
        QString::number(tempId) + u", id "_s + QString::number(serverId));
    SocketService::instance().sendUntilRead({{"type"_L1, u"delete_message"_s}, {"message_id"_L1, serverId}});
}

void Outbox::clear()
{
    // Every coroutine compares its captured session after each await and stops on a mismatch.
    ++m_session;
    m_lookAgain.stop();
    m_entries.clear();
    m_confirmed.clear();
    m_withdrawn.clear();
    m_takenBack.clear();
    m_withdrawnOut.clear();
    m_confirmedIds.clear();
    m_confirmedAs.clear();
    m_otherDevicesIds.clear();
    m_takenBackIds.clear();
}

bool Outbox::matches(const MessageModel &item, const MessageModel &stored)
{
    // The stored message must have the service's id and the same sender, receiver, type, plain
    // text, file and reply target.
    if (!stored.id() || stored.senderId() != item.senderId() || stored.receiverId() != item.receiverId())
        return false;
    if (stored.messageType() != item.messageType() || stored.text() != item.text())
        return false;
    if (nonEmpty(stored.fileId()) != nonEmpty(item.fileId()) || stored.replyToId() != item.replyToId())
        return false;
    // Only a lower bound: the stored time may be at most 1000 ms before the item's. Item at 10 500
    // ms, stored at 9 400: msecsTo gives 1100, so no match; any later stored time passes.
    return stored.createdAt().msecsTo(item.createdAt()) <= madeAtSlackMs;
}

void Outbox::onFrame(const QJsonObject &frame)
{
    // A delivery that names the temporary id also says the service has the message.
    const QString type = frame.value(u"type"_s).toString();
    if (type != u"message_sent"_s && !(type == u"message_delivered"_s && frame.contains(u"temp_id"_s)))
        return;
    const FrameReader r(frame);
    const std::optional<qint64> tempId = r.id({"temp_id"_L1});
    const std::optional<qint64> serverId = r.id({"server_id"_L1});
    // Both ids are needed to pair the frame with an entry.
    if (!tempId || !serverId)
        return;
    // Another device's message sharing our temporary id is logged once per service id and
    // otherwise ignored.
    if (isAnotherDevices(frame)) {
        if (type == u"message_sent"_s && !m_otherDevicesIds.contains(*serverId)) {
            m_otherDevicesIds.insert(*serverId);
            log(u"[Outbox] Сообщение другого устройства с тем же временным id "_s + QString::number(*tempId) +
                u", id "_s + QString::number(*serverId));
        }
        return;
    }
    // A withdrawn id no longer has an entry, so it is checked before the lookup below.
    if (m_withdrawn.contains(*tempId)) {
        // Deleted before the service had it: the service's copy goes too. The id stays known, so
        // that a view handling the same frame does not take it for another device's message.
        takeBack(*tempId, *serverId);
        return;
    }
    const std::optional<QDateTime> time = r.time({"timestamp"_L1});
    const auto it = m_entries.constFind(*tempId);
    // Unknown ids, such as one already confirmed, are ignored; a repeated confirmation changes
    // nothing.
    if (it == m_entries.cend())
        return;
    // The service's time, shifted to local time, is used when present; otherwise the item's own
    // time is kept.
    confirm(*tempId, *serverId, time ? IsoTime::addLocalOffset(*time) : (*it)->message.item.createdAt());
}

// A message still waiting for its confirmation, or deleted after its frame went out.
std::shared_ptr<Outbox::Entry> Outbox::waitingEntry(qint64 tempId) const
{
    if (const auto it = m_entries.constFind(tempId); it != m_entries.cend())
        return *it;
    return m_withdrawnOut.value(tempId);
}

bool Outbox::isAnotherDevices(const QJsonObject &frame) const
{
    const FrameReader r(frame);
    const std::optional<qint64> tempId = r.id({"temp_id"_L1});
    const std::optional<qint64> serverId = r.id({"server_id"_L1});
    // Without a temporary id the frame cannot be another device's copy of ours.
    if (!tempId)
        return false;
    if (serverId && m_otherDevicesIds.contains(*serverId))
        return true;
    // Once confirmed, only the recorded service id is ours. For example, with temporary id 7
    // confirmed as 100, a frame with 7 and 101 is another device's, and 7 with 100 is our repeat.
    if (const auto it = m_confirmedAs.constFind(*tempId); it != m_confirmedAs.cend())
        return serverId && *serverId != *it;
    if (m_withdrawn.contains(*tempId) && !m_withdrawnOut.contains(*tempId)) {
        // Deleted before its frame went out, nothing of ours bears it; or its copy taken back.
        if (!m_takenBack.contains(*tempId))
            return true;
        return serverId && !m_takenBackIds.contains(*serverId);
    }
    const std::shared_ptr<Entry> entry = waitingEntry(*tempId);
    // An unknown or unsent temporary id gives nothing to compare, so the frame counts as ours.
    if (!entry || entry->message.frame.isEmpty())
        return false;
    if (const std::optional<qint64> receiver = r.id({"receiver_id"_L1}); receiver && *receiver != entry->contactId())
        return true;
    const std::optional<QString> content = r.text({"content"_L1});
    // The frame is walked as name and value pairs. An empty or missing content proves nothing, and
    // neither do the ciphertexts the entry carried before a reseal.
    for (const auto &[name, value] : entry->message.frame) {
        // Ours sealed before a reseal differ too: only a ciphertext it never carried is another's.
        if (name == "content"_L1 && content && !content->isEmpty() && value.toString() != *content &&
            !entry->earlierContents.contains(*content))
            return true;
    }
    return false;
}

void Outbox::confirm(qint64 tempId, qint64 serverId, const QDateTime &createdAt)
{
    // Taking the entry out of m_entries is what makes a repeated frame find nothing. m_confirmedAs
    // keeps the pair for isAnotherDevices.
    const std::shared_ptr<Entry> entry = m_entries.take(tempId);
    if (!entry)
        return;
    entry->deadline.stop();
    m_confirmed.insert(tempId);
    m_confirmedIds.insert(serverId);
    m_confirmedAs.insert(tempId, serverId);
    log(u"[Outbox] Сообщение подтверждено: временный id "_s + QString::number(tempId) + u", id "_s +
        QString::number(serverId));
    // The row moves to the service's id: a row under a temporary id is one not confirmed yet.
    if (const std::shared_ptr<LocalDbService> db = entry->db) {
        // Fire and forget: the row moves in the background, and confirmed is emitted without
        // waiting for it.
        moveRow(db, tempId, entry->message.row.copyWith({.id = serverId, .createdAt = createdAt}));
    }
    emit confirmed(tempId, entry->contactId(), serverId, createdAt);
}

void Outbox::onChannelEnded(quint64 number)
{
    // Only messages still sending on the ended channel fail; setStatus also stops their deadlines.
    for (const auto &entry : std::as_const(m_entries)) {
        if (entry->channel == number && entry->status == MessageStatus::sending)
            setStatus(*entry, MessageStatus::failed);
    }
}

void Outbox::onChannelOpened(quint64 number)
{
    // Nothing waiting, nothing to check.
    if (!m_entries.isEmpty() || !m_withdrawnOut.isEmpty())
        afterReconnect(number);
}

QCoro::Task<void> Outbox::afterReconnect(quint64 number)
{
    const QPointer<Outbox> self(this);
    const quint64 session = m_session;
    QSet<qint64> contacts;
    // Entries sent on this channel are already carried by it; only the others need the history
    // check.
    for (const auto &entry : std::as_const(m_entries)) {
        if (entry->channel != number)
            contacts.insert(entry->contactId());
    }
    for (const auto &entry : std::as_const(m_withdrawnOut))
        contacts.insert(entry->contactId());
    for (const qint64 contactId : std::as_const(contacts)) {
        const bool looked = co_await reconcile(contactId);
        // Each await may outlive the outbox, a clear or the channel, so all three are checked
        // before going on.
        if (!self || session != m_session)
            co_return;
        SocketService &socket = SocketService::instance();
        if (socket.channelNumber() != number || !socket.isOpen())
            co_return; // that channel has gone too: the next one does this again
        // Without a history read nothing is resent; the next contact is still tried.
        if (!looked) {
            // The service may have them with only their confirmations lost: sent now, they
            // could reach the peer twice. Looked for again while this channel lasts.
            if (!m_lookAgain.isActive() || m_lookAgainChannel != number) {
                m_lookAgainChannel = number;
                m_lookAgain.start(lookAgainDelay);
            }
            continue;
        }
        // A refused frame (channel 0) or one sent on an earlier channel is due, and so is a failed
        // one.
        const auto due = [&](const std::shared_ptr<Entry> &entry) {
            // Whatever became of the sockets before: this one's history lacks it.
            return entry && !entry->message.frame.isEmpty() && entry->channel != number;
        };
        QList<std::shared_ptr<Entry>> resending;
        for (const MessageModel &item : itemsFor(contactId)) {
            if (const std::shared_ptr<Entry> entry = m_entries.value(*item.tempId()); due(entry))
                resending.append(entry);
        }
        // The contact may have made new keys since: what goes again must open with those.
        if (!resending.isEmpty()) {
            // Fetched once per contact, and only when something will be resent.
            const std::optional<QString> publicKey = co_await currentPublicKey(contactId);
            if (!self || session != m_session)
                co_return;
            for (const std::shared_ptr<Entry> &entry : std::as_const(resending)) {
                // When the key cannot be fetched, the message goes again under its old key.
                if (publicKey && *publicKey != entry->message.contactPublicKey) {
                    co_await reseal(entry, *publicKey);
                    if (!self || session != m_session)
                        co_return;
                }
            }
            if (socket.channelNumber() != number || !socket.isOpen())
                co_return;
        }
        // Read again because confirmations may have arrived during the awaits above; those entries
        // are gone from m_entries.
        for (const MessageModel &item : itemsFor(contactId)) {
            const std::shared_ptr<Entry> entry = m_entries.value(*item.tempId());
            if (!due(entry))
                continue;
            log(u"[Outbox] Повторная отправка, временный id "_s + QString::number(entry->tempId()));
            send(*entry);
        }
    }
}

QCoro::Task<std::optional<QString>> Outbox::currentPublicKey(qint64 contactId)
{
    try {
        const QJsonObject user = co_await m_api->getUserById(contactId);
        const QJsonValue key = user.value(u"public_key"_s);
        // An empty or non-text key counts as none, as does a failed request.
        if (key.isString() && !key.toString().isEmpty())
            co_return key.toString();
    } catch (const std::exception &e) {
        log(u"[Outbox] Не удалось получить ключ собеседника: "_s + failureText(e));
    }
    co_return std::nullopt;
}

// Each encrypted field is decrypted with the old chat key and encrypted with the new one, in a
// copy of the frame. A failed file key or a throw returns before the entry changes, so a reseal is
// all or nothing.
QCoro::Task<void> Outbox::reseal(std::shared_ptr<Entry> entry, QString publicKey)
{
    const QPointer<Outbox> self(this);
    try {
        const std::optional<QString> privateKey = co_await m_crypto->getPrivateKey();
        if (!self || !privateKey || privateKey->isEmpty())
            co_return;
        const QByteArray before = co_await m_crypto->deriveSharedSecret(*privateKey, entry->message.contactPublicKey);
        const QByteArray after = co_await m_crypto->deriveSharedSecret(*privateKey, publicKey);
        Frame frame = entry->message.frame;
        for (auto &[name, value] : frame) {
            // content50 is resealed in the frame only; the row keeps no copy of it.
            if (name == "content"_L1 || name == "content50"_L1 || name == "reply_to_text"_L1) {
                const QString plain = co_await m_crypto->decryptMessage(value.toString(), before);
                value = co_await m_crypto->encryptMessage(plain, after);
            } else if (name == "encrypted_key"_L1) {
                const std::optional<QByteArray> fileKey = co_await m_crypto->decryptAesKey(value.toString(), before);
                if (!fileKey)
                    co_return;
                const std::optional<QString> wrapped = co_await m_crypto->encryptAesKey(*fileKey, after);
                if (!wrapped)
                    co_return;
                value = *wrapped;
            }
        }
        if (!self)
            co_return;
        // The row takes the new ciphertexts; the item takes only the rewrapped file key.
        MessageModel::Fields row = entry->message.row.fields();
        MessageModel::Fields item = entry->message.item.fields();
        for (const auto &[name, value] : std::as_const(frame)) {
            if (name == "content"_L1)
                row.text = value.toString();
            else if (name == "reply_to_text"_L1)
                row.replyToText = value.toString();
            else if (name == "encrypted_key"_L1)
                row.encryptedKey = item.encryptedKey = value.toString();
        }
        // The old ciphertexts are kept, so isAnotherDevices still recognises a copy sent before
        // the reseal.
        for (const auto &[name, value] : std::as_const(entry->message.frame)) {
            if (name == "content"_L1)
                entry->earlierContents.append(value.toString());
        }
        entry->message.frame = std::move(frame);
        entry->message.row = MessageModel(std::move(row));
        entry->message.item = MessageModel(std::move(item));
        // Old keys are kept for reconcile, which derives a chat key for each.
        if (!entry->earlierKeys.contains(entry->message.contactPublicKey))
            entry->earlierKeys.append(entry->message.contactPublicKey);
        entry->message.contactPublicKey = publicKey;
        log(u"[Outbox] Сообщение зашифровано заново под новый ключ собеседника, временный id "_s +
            QString::number(entry->tempId()));
        // Its row too: a restart finds the texts readable under the contact's keys. A confirmed
        // item's row has moved to the service's id already.
        if (const std::shared_ptr<LocalDbService> db = entry->db; db && m_entries.value(entry->tempId()) == entry)
            co_await db->insertMessage(entry->message.row);
    } catch (const std::exception &e) {
        log(u"[Outbox] Не удалось зашифровать сообщение заново: "_s + failureText(e));
    }
}

// Gives false when the history could not be read, so the caller does not resend. Gives true when
// the check finished or there was nothing to check.
QCoro::Task<bool> Outbox::reconcile(qint64 contactId)
{
    const QPointer<Outbox> self(this);
    const quint64 session = m_session;
    QList<MessageModel> waiting = itemsFor(contactId);
    // An unsubmitted message cannot be at the service.
    waiting.removeIf([this](const MessageModel &m) { return !hasGoneOut(*m.tempId()); });
    for (const auto &entry : withdrawnFor(contactId))
        waiting.append(entry->message.item);
    if (waiting.isEmpty())
        co_return true;
    // Items made on either side of the contact's new keys are sealed under different chat keys:
    // the service's copy of each opens with its own.
    QStringList publicKeys;
    for (const MessageModel &m : std::as_const(waiting)) {
        const qint64 tempId = *m.tempId();
        const std::shared_ptr<Entry> entry = waitingEntry(tempId);
        if (!entry)
            continue;
        // Each public key is listed once, from all the waiting entries together.
        for (const QString &key : entry->earlierKeys + QStringList{entry->message.contactPublicKey}) {
            if (!key.isEmpty() && !publicKeys.contains(key))
                publicKeys.append(key);
        }
    }
    try {
        const std::optional<QString> privateKey = co_await m_crypto->getPrivateKey();
        if (!self || session != m_session)
            co_return false;
        // Nothing could match, so the caller may resend.
        if (!privateKey || privateKey->isEmpty() || publicKeys.isEmpty())
            co_return true; // nothing it could open: as good as not there
        QList<QByteArray> chatKeys;
        for (const QString &publicKey : std::as_const(publicKeys)) {
            chatKeys.append(co_await m_crypto->deriveSharedSecret(*privateKey, publicKey));
            if (!self || session != m_session)
                co_return false;
        }
        const int offset = IsoTime::localUtcOffsetNow();
        // All waiting items come from the signed-in user, so any one of them gives the sender id.
        const qint64 myId = waiting.first().senderId();
        // Pages back from the newest until one reaches past the oldest waiting item's time: the
        // contact may have written many since. Then all of them oldest first, as the items were.
        QDateTime oldest = waiting.first().createdAt();
        for (const MessageModel &m : std::as_const(waiting))
            oldest = std::min(oldest, m.createdAt());
        QJsonArray items;
        std::optional<qint64> anchor;
        // Each page asks for messages older than the lowest id seen so far. Paging stops on a
        // short page, a page without ids, or one reaching more than 1000 ms before the oldest
        // waiting item: with the oldest at T and a page's earliest at T minus 5 s, msecsTo gives
        // 5000, so paging stops.
        for (int page = 0; page < reconcilePages; ++page) {
            const QJsonObject answer = co_await m_api->getChatHistory(contactId, anchor, 0, reconcilePage);
            if (!self || session != m_session)
                co_return false;
            if (!answer.value(u"messages"_s).isArray()) {
                log(u"[Outbox] История чата не прочитана: ответ без списка сообщений"_s);
                co_return false;
            }
            const QJsonArray got = answer.value(u"messages"_s).toArray();
            std::optional<qint64> lowest;
            std::optional<QDateTime> earliest;
            QJsonArray older;
            for (const QJsonValue &value : got) {
                const QJsonObject object = value.toObject();
                const FrameReader r(object);
                const std::optional<qint64> id = r.id({"id"_L1});
                if (!id || (anchor && *id >= *anchor))
                    continue; // the anchor itself, had on the page before
                older.append(value);
                lowest = lowest ? std::min(*lowest, *id) : *id;
                if (const std::optional<QDateTime> time = r.time({"timestamp"_L1})) {
                    const QDateTime local = IsoTime::addLocalOffset(*time, offset);
                    earliest = earliest ? std::min(*earliest, local) : local;
                }
            }
            // The older page goes before what was gathered, so the list keeps its pages oldest
            // first.
            for (const QJsonValue &value : std::as_const(items))
                older.append(value);
            items = older;
            if (got.size() < reconcilePage || !lowest || (earliest && earliest->msecsTo(oldest) > madeAtSlackMs))
                break;
            anchor = lowest;
        }
        for (const QJsonValue &value : std::as_const(items)) {
            // The reader keeps a reference: the object must outlive it.
            const QJsonObject object = value.toObject();
            const FrameReader r(object);
            const std::optional<qint64> id = r.id({"id"_L1});
            const std::optional<QDateTime> time = r.time({"timestamp"_L1});
            // Only our own messages with an id and a time, and not already confirmed or taken
            // back, are considered.
            if (!id || !time || r.id({"sender_id"_L1}) != myId || m_confirmedIds.contains(*id))
                continue;
            MessageModel::Fields f;
            f.id = id;
            f.senderId = myId;
            f.receiverId = r.id({"receiver_id"_L1}).value_or(0);
            f.createdAt = IsoTime::addLocalOffset(*time, offset);
            f.messageType = MessageModel::parseMessageType(r.text({"message_type"_L1}).value_or(u"text"_s));
            f.fileId = r.text({"file_id"_L1});
            f.replyToId = r.id({"reply_to_id"_L1});
            const QString content = r.text({"content"_L1}).value_or(QString());
            std::optional<QString> text;
            // The first chat key that decrypts wins; a wrong key throws and the next is tried.
            for (const QByteArray &chatKey : std::as_const(chatKeys)) {
                try {
                    text = co_await m_crypto->decryptMessage(content, chatKey);
                    break;
                } catch (const std::exception &) {
                }
            }
            if (!self || session != m_session)
                co_return false;
            // A message no key opens cannot be compared and is skipped.
            if (!text)
                continue;
            f.text = *text;
            const MessageModel stored(std::move(f));
            // Each of the service's messages confirms one item, the oldest that it matches, or
            // else is the copy of one withdrawn.
            bool matched = false;
            // Read again for each message, because confirm removes entries as they are matched.
            for (const MessageModel &item : itemsFor(contactId)) {
                if (hasGoneOut(*item.tempId()) && matches(item, stored)) {
                    confirm(*item.tempId(), *stored.id(), stored.createdAt());
                    matched = true;
                    break;
                }
            }
            // A withdrawn item is checked only when no waiting item took this message.
            for (const auto &entry : matched ? QList<std::shared_ptr<Entry>>() : withdrawnFor(contactId)) {
                if (matches(entry->message.item, stored)) {
                    takeBack(entry->tempId(), *stored.id());
                    break;
                }
            }
        }
    } catch (const std::exception &e) {
        log(u"[Outbox] Не удалось сверить неподтверждённые сообщения: "_s + failureText(e));
        // Any failure counts as unread history, so nothing is resent on its account.
        co_return false;
    }
    co_return true;
}

#pragma once

#include "data/models/message_model.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class ApiService;
class CryptoService;
class LocalDbService;

// The messages the user sent in this session that the service has not confirmed yet. It belongs
// to the session, not to a chat view: an item is marked sent only on the service's
// "message_sent", fails when that does not come in time or its socket ended first, is looked for
// in the chat's history after a reconnect (the service may have it and the confirmation got
// lost), and is otherwise sent once more on the new socket, once that history could be read. Its
// row is stored under the temporary id with the texts encrypted, so a failed message keeps its
// content across a restart.
class Outbox : public QObject
{
    Q_OBJECT
public:
    using Frame = QList<std::pair<QLatin1StringView, QJsonValue>>;

    static Outbox &instance();

    // Temporary ids are milliseconds since the epoch; the service's ids never come near them.
    static constexpr qint64 temporaryIdFloor = 1'000'000'000'000;
    static bool isTemporaryId(qint64 id) { return id >= temporaryIdFloor; }

    // One outgoing message: `item` as shown (plain texts), `row` as stored (encrypted texts, the
    // temporary id as its id), the "private_message" frame, and the contact's key for the texts.
    struct Message
    {
        MessageModel item;
        MessageModel row;
        Frame frame;
        QString contactPublicKey;
    };
    // Stores the row, then hands the frame to the socket; answers the item's status: sending, or
    // failed when no socket took it. db may be null (nothing stored).
    QCoro::Task<MessageStatus> submit(Message message, std::shared_ptr<LocalDbService> db);

    // A message still being prepared (encrypted, uploaded) before its frame: a view of its chat
    // that opens meanwhile shows it. Called again as it advances; drop() ends a run that failed.
    void prepare(const MessageModel &item);
    void drop(qint64 tempId);
    // Counts sign-outs: work begun in one session does not go on in the next.
    quint64 session() const { return m_session; }

    // Unconfirmed items of one chat, oldest first, with their status now.
    QList<MessageModel> itemsFor(qint64 contactId) const;
    std::optional<MessageModel> item(qint64 tempId) const;
    // The temporary id is one of this session's messages (unconfirmed or confirmed).
    bool isOwn(qint64 tempId) const { return m_entries.contains(tempId) || m_confirmed.contains(tempId); }
    bool isConfirmed(qint64 tempId) const { return m_confirmed.contains(tempId); }
    // A "message_sent" or "message_delivered" that names one of this session's temporary ids but
    // is another device's message: temporary ids are milliseconds, and two devices of the user
    // sending in the same one give the same id. Told by the receiver, the ciphertext (each
    // sealing has its own nonce) or the service's id.
    bool isAnotherDevices(const QJsonObject &frame) const;

    // The user deleted the item before the service confirmed it: it is not sent again, and a
    // confirmation that comes anyway takes the service's copy back; so does finding that copy in
    // the chat's history when its frame had gone out and the confirmation was lost.
    void withdraw(qint64 tempId);
    bool isWithdrawn(qint64 tempId) const { return m_withdrawn.contains(tempId); }
    // The service's id of a withdrawn item's copy, asked to go: a history that still has it does
    // not bring it back.
    bool isTakenBack(qint64 serverId) const { return m_takenBackIds.contains(serverId); }

    // An own message of the service's history (a history item) confirms this unconfirmed item when
    // it has the same decrypted text, type, file and reply and was stored after the item was made
    // (the item's createdAt).
    static bool matches(const MessageModel &item, const MessageModel &stored);
    // Looks for the chat's unconfirmed items among its own messages in the service's history,
    // back to the oldest item's time, and confirms those found. Never throws; false when the
    // history could not be read (an error, an answer without its list): what it lacks is unknown.
    QCoro::Task<bool> reconcile(qint64 contactId);

    // Sign-out: everything is forgotten.
    void clear();

    // How long the service has to confirm a frame while its socket is open; tests shorten it.
    std::chrono::milliseconds confirmTimeout{std::chrono::seconds(30)};
    // After a reconnect whose look through a chat's history failed (a service starting again),
    // its items go again only once a look succeeds, tried this often while the socket is open.
    std::chrono::milliseconds lookAgainDelay{std::chrono::seconds(5)};

signals:
    // A prepared item was added or advanced.
    void itemPrepared(const MessageModel &item);
    // A prepared item's run failed: it is gone.
    void itemDropped(qint64 tempId, qint64 contactId);
    // The item's status changed (sending, failed).
    void statusChanged(qint64 tempId, qint64 contactId, MessageStatus status);
    // The service confirmed the item: its id and time (local) from now on.
    void confirmed(qint64 tempId, qint64 contactId, qint64 serverId, const QDateTime &createdAt);

private:
    Outbox();
    ~Outbox() override;

    struct Entry;
    void onFrame(const QJsonObject &frame);
    void onChannelOpened(quint64 number);
    void onChannelEnded(quint64 number);
    std::shared_ptr<Entry> entryFor(const MessageModel &item);
    // Its frame was handed to a socket at least once.
    bool hasGoneOut(qint64 tempId) const;
    void setStatus(Entry &entry, MessageStatus status);
    void send(Entry &entry);
    void confirm(qint64 tempId, qint64 serverId, const QDateTime &createdAt);
    // The service's copy of a withdrawn item goes.
    void takeBack(qint64 tempId, qint64 serverId);
    QList<std::shared_ptr<Entry>> withdrawnFor(qint64 contactId) const;
    QCoro::Task<void> afterReconnect(quint64 number);
    // The contact's public key as the service has it now; none when it cannot tell.
    QCoro::Task<std::optional<QString>> currentPublicKey(qint64 contactId);
    // The frame and the row of an item made under the contact's earlier public key, sealed again
    // under this one from what they carry. Never throws: a failure leaves the item as it was.
    QCoro::Task<void> reseal(std::shared_ptr<Entry> entry, QString publicKey);
    std::shared_ptr<Entry> waitingEntry(qint64 tempId) const;

    QHash<qint64, std::shared_ptr<Entry>> m_entries;
    QSet<qint64> m_confirmed;
    QSet<qint64> m_withdrawn;
    QSet<qint64> m_takenBack; // withdrawn ids whose service copy was asked to go
    QSet<qint64> m_takenBackIds; // the service's ids of those copies
    // Withdrawn after their frame went out, their copy not found yet: looked for like the rest.
    QHash<qint64, std::shared_ptr<Entry>> m_withdrawnOut;
    // The service's ids that confirmed an item: one of them confirms or takes back no other.
    QSet<qint64> m_confirmedIds;
    QHash<qint64, qint64> m_confirmedAs; // a confirmed temporary id's service id
    QSet<qint64> m_otherDevicesIds; // service ids of other devices' messages that bore one of our temporary ids
    std::unique_ptr<ApiService, void (*)(ApiService *)> m_api;
    std::unique_ptr<CryptoService> m_crypto;
    quint64 m_session = 0; // counts clear(): work begun before a sign-out stops
    QTimer m_lookAgain;
    quint64 m_lookAgainChannel = 0;
};

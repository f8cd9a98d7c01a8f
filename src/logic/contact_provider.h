#pragma once

#include "data/models/contact_model.h"
#include "logic/contact_list_model.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class ContactRepository;
class CryptoService;

// Optional values of ContactProvider::updateContact; each one given replaces the entry's field.
struct ContactUpdate
{
    std::optional<QString> lastMessage{};
    std::optional<QDateTime> lastMessageTime{};
    std::optional<bool> isLastMsgDecrypted{};
    std::optional<qint64> unreadCount{};
    std::optional<qint64> firstUnreadMessageId{};
    // The newest message's id, when the caller knows it better than the user's profile does.
    std::optional<qint64> lastMessageId{};
};

// The chat list of the main window: loaded from the service with previews decrypted on a
// worker, changed by real-time events and the conversation view, kept newest first after such
// changes. Holds the signed-in user's id and the chat keys used for the previews. Every
// operation runs on the interface thread and never throws; changed() follows every change.
class ContactProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ContactListModel *model READ model CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QVariant currentUserId READ currentUserIdValue NOTIFY changed)

public:
    // crypto must outlive the provider.
    explicit ContactProvider(CryptoService &crypto, QObject *parent = nullptr);
    ContactProvider(CryptoService &crypto, std::unique_ptr<ContactRepository> repository,
                    QObject *parent = nullptr);
    ~ContactProvider() override;

    const QList<Contact> &contacts() const { return m_model->contacts(); }
    ContactListModel *model() const { return m_model; }
    int count() const { return int(contacts().size()); }
    bool isLoading() const { return m_isLoading; }
    // A null text when the last load did not fail.
    const QString &errorMessage() const { return m_errorMessage; }
    std::optional<qint64> currentUserId() const { return m_currentUserId; }
    QVariant currentUserIdValue() const;
    const QHash<qint64, QByteArray> &sharedKeyCache() const { return m_sharedKeyCache; }

    void setCurrentUserId(std::optional<qint64> userId);
    // Also stored in CryptoService's process-wide cache. A key derived for a public key other
    // than the entry's (the contact made new keys meanwhile) is not kept.
    void setSharedKey(qint64 userId, QByteArray chatKey, std::optional<QString> publicKey = std::nullopt);
    struct SharedKey
    {
        qint64 userId = 0;
        QByteArray chatKey;
        std::optional<QString> publicKey;
    };
    // As setSharedKey for each, with one changed() for the lot: a start hands over a key per
    // contact, and every notification re-reads the screens' bindings.
    void setSharedKeys(QList<SharedKey> keys);
    void clearCache();
    // Sign-out: the list, its error, the signed-in user and the chat keys are forgotten, and
    // cleared() tells the screens to drop what they derived from them. Work begun before the
    // sign-out changes nothing afterwards.
    void reset();

    // Loads the list in the service's order, leaving out the signed-in user; with enrichContacts
    // the previews are then decrypted on a worker. A failure ends in errorMessage, the old list kept.
    QCoro::Task<void> loadContacts(bool enrichContacts = true);
    // Refetches the user, then adds the entry or merges the fetched profile into it.
    QCoro::Task<void> updateContact(qint64 userId, ContactUpdate update = {});
    // Sets, edits or (with text, message id and time all none) removes an entry's preview.
    QCoro::Task<void> updateContactLastMessage(qint64 userId, std::optional<QString> text,
                                               std::optional<qint64> messageId, std::optional<QDateTime> time,
                                               bool isEdited = false,
                                               std::optional<bool> isLastMsgDecrypted = std::nullopt);
    // Reloads the entry's newest message from the service, after a deletion.
    QCoro::Task<void> refreshContactLastMessage(qint64 userId);
    void updateContactOnlineStatus(qint64 userId, bool isOnline);

    // Tests only: called on the interface thread once a background worker has been started,
    // before its result is awaited.
    enum class Worker
    {
        decrypt
    };
    void setWorkerHook(std::function<void(Worker)> hook) { m_workerHook = std::move(hook); }

Q_SIGNALS:
    void changed();
    void cleared();

private:
    QCoro::Task<void> enrichContactsWithLastMessages();
    static void sortContacts(QList<Contact> &contacts);
    qsizetype indexOf(qint64 userId) const;
    void setContacts(const QList<Contact> &contacts) { m_model->setContacts(contacts); }
    void forgetKeyIfChanged(qint64 userId, const std::optional<QString> &before,
                            const std::optional<QString> &after);
    void forgetChangedKeys(const QList<Contact> &next);

    CryptoService &m_crypto;
    std::unique_ptr<ContactRepository> m_repository;
    ContactListModel *m_model;
    QHash<qint64, QByteArray> m_sharedKeyCache;
    bool m_isLoading = false;
    bool m_isFirstLoad = true;
    QString m_errorMessage;
    std::optional<qint64> m_currentUserId;
    std::function<void(Worker)> m_workerHook;
};

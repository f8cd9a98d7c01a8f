#pragma once

#include "data/models/contact_model.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ApiService;
class ContactProvider;
class ContactRepository;
class Preferences;

// The conversation's app-bar title and the contact's presence: who the chat is with (the
// device-local names applied), the contact's record when the chat was opened without its public
// key, and "в сети" or the last-seen time, refreshed every minute. The conversation's state owns
// it and decides when each load starts.
//
// Every load, after each wait, changes something only while the header is open and still shows
// the contact it started for: a late answer for the previous chat never reaches the next one.
class ChatHeader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A ChatHeader belongs to the conversation's state")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(QString presenceText READ presenceText NOTIFY changed)
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(bool isSystemChat READ isSystemChat NOTIFY changed)

public:
    explicit ChatHeader(QObject *parent = nullptr);
    ~ChatHeader() override;

    // The requests of the presence refresh go through the conversation's own service when it
    // shares it; otherwise the header has one of its own.
    void setApiService(std::shared_ptr<ApiService> apiService);

    // The view opened with this contact: nothing is loaded yet.
    void open(const Contact &contact);
    // The host gave another contact; the same id changes nothing. The presence known for the
    // previous contact is forgotten, the refresh timer keeps running.
    void setContact(const Contact &contact);
    // The local name changed or went: the contact's own name, then the stored one over it.
    void reloadLocalName();
    // Stops the refresh; every pending load then changes nothing.
    void close();
    bool isOpen() const { return m_isOpen; }

    // "firstname_" and "lastname_" + id from the preferences, when at least one is stored.
    QCoro::Task<> loadLocalName();
    // The contact's record from the service; contactKeyLoaded() when it carries a public key. A
    // failure shows "Не удалось получить ключ шифрования собеседника".
    QCoro::Task<> loadContactKey();
    // "online" and "last_online" of the contact while a chat is active; never throws.
    QCoro::Task<> loadOnlineStatus();
    // The contact's record asked again, for a message that did not decrypt: true when it names a
    // public key the chat did not know, which the chat then takes. Never throws.
    QCoro::Task<bool> refreshPublicKey();
    // loadOnlineStatus() every onlineInterval from now on.
    void startOnlineUpdates();
    bool onlineUpdatesRunning() const { return m_onlineTimer.isActive(); }

    // A presence frame about the contact.
    void setPresence(bool online, std::optional<QDateTime> lastOnline);

    const Contact &currentContact() const { return m_currentContact; }
    bool isContactOnline() const { return m_isContactOnline; }
    const std::optional<QDateTime> &contactLastOnline() const { return m_contactLastOnline; }

    QString title() const;
    QString initials() const;
    // While the own socket is cut, and after it until presence is known again: "Соединение...".
    QString presenceText() const;
    // The chat-list entry's flag or the header's own; false while presence is not known.
    bool isOnline() const;
    // The entry's own avatarUrl as the service sent it; "" without one.
    QString avatarUrl() const;
    bool isSystemChat() const { return m_currentContact.id() == 0; }

    // The contact's name and surname with the service's placeholders replaced.
    static QString titleFor(const Contact &contact);
    // What the presence line says while presence is not known.
    static QString connectingText();
    // How long ago a local time was, as the presence line writes it after "был(а) ".
    static QString formatLastOnline(const QDateTime &time, const QDateTime &now);

    // The clock of the last-seen texts and the refresh interval; tests set their own.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    std::chrono::milliseconds onlineInterval{std::chrono::seconds(60)};
    // The key-failure snack bar: how long it shows and where it floats (above the input bar).
    static constexpr int keyFailureDisplayMs = 3000;
    static const QMargins keyFailureMargins;

signals:
    void changed();
    void currentContactChanged();
    // The contact was replaced by the service's record, which carries a public key.
    void contactKeyLoaded();

private:
    // Taken when a load starts; valid while the header is open on the same contact.
    struct Ticket
    {
        QPointer<ChatHeader> header;
        quint64 epoch = 0;
        bool valid() const { return header && header->m_isOpen && header->m_epoch == epoch; }
    };
    Ticket ticket() { return {this, m_epoch}; }

    void setHostContact(const Contact &contact);
    // The stored local names over the current contact's; false when none is stored.
    bool applyLocalName(const Preferences &preferences);
    void watchProvider();
    void refreshEntry();
    void followNewKey(const std::optional<Contact> &before);
    void takeNewKey(const QJsonValue &value);
    // The chat sends and opens under this public key of the contact from now on.
    void adoptKey(const QString &key);
    std::shared_ptr<ContactRepository> contactRepository();

    bool m_isOpen = false;
    quint64 m_epoch = 0;
    Contact m_hostContact;    // the view's parameter
    Contact m_currentContact; // the contact as the view knows it
    std::optional<Contact> m_entry; // the chat-list entry of the contact
    bool m_isContactOnline = false;
    std::optional<QDateTime> m_contactLastOnline;
    QTimer m_onlineTimer;
    QPointer<ContactProvider> m_provider;
    QMetaObject::Connection m_providerConnection;
    // The own socket was cut: presence is not known until it is back and the service answered.
    bool m_presenceStale = false;
    QMetaObject::Connection m_socketEnded;
    QMetaObject::Connection m_socketOpened;
    void watchSocket();
    std::shared_ptr<ApiService> m_apiService;
    std::shared_ptr<ContactRepository> m_contactRepository;
};

/*
 * Prepares what the main window's state tests run against. start() brings up the in-process
 * service, installs the storage and a preferences file as the process's instances, creates four
 * users with key pairs, signs in the first and hooks the screen environment to this fixture's
 * members. reset() goes before each test: it refills storage, clears the outbox, caches and
 * service records, and builds a new chat list. encrypt and store put messages into the service
 * under the secret two users share, and find and userFetches read back what followed.
 */
#pragma once

#include "await_task.h"
#include "service_harness.h"

#include "core/iso_time.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "logic/outbox.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "presentation/screen_environment.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

// The main window's surroundings for state tests: the in-process service with the signed-in
// user "me" and three chat partners, a chat list on it, preferences in a temporary folder, and
// the screen environment with recorded notifications.
class MainWindowFixture
{
public:
    struct Shown
    {
        qint64 id;
        QString title;
        QString body;
        QString payload;
    };

    ServiceHarness harness;
    std::shared_ptr<MemoryProtectedStorage> storage = std::make_shared<MemoryProtectedStorage>();
    QTemporaryDir folder;
    CryptoService crypto;
    std::unique_ptr<ContactProvider> provider;
    ServiceHarness::TestUser me, anna, boris, vera;
    QString token;
    std::optional<qint64> activeChat;
    QList<Shown> shown;
    QList<qint64> cancelled;
    bool notificationsFail = false;

    bool start()
    {
        // Lowered to one iteration before start(), so the four accounts made below are hashed
        // quickly.
        harness.service().settings().passwordIterations = 1;
        if (!harness.start() || !folder.isValid())
            return false;
        // The storage object stays the same for the fixture's life; reset() refills its values
        // instead of replacing it.
        ProtectedStorage::setInstance(storage);
        Preferences::setInstance(
            std::make_shared<Preferences>(folder.filePath(QStringLiteral("prefs.json"))));
        me = harness.createUser({.firstName = QStringLiteral("Я"), .withKeys = true});
        anna = harness.createUser(
            {.firstName = QStringLiteral("Анна"), .lastName = QStringLiteral("Петрова"), .withKeys = true});
        boris = harness.createUser(
            {.firstName = QStringLiteral("Борис"), .lastName = QString(), .withKeys = true});
        vera = harness.createUser({.firstName = QStringLiteral("Вера"), .withKeys = true});
        // Only me is signed in; its access token is kept so that reset() can put it back into
        // storage.
        token = harness.signIn(me).accessToken;
        installEnvironment();
        return true;
    }

    void installEnvironment()
    {
        ScreenEnvironment &env = ScreenEnvironment::current();
        // Every hook captures this, so the fixture has to outlive any use of the environment.
        env.activeChatId = [this] { return activeChat; };
        env.setActiveChatId = [this](std::optional<qint64> id) { activeChat = id; };
        env.contactProvider = [this] { return provider.get(); };
        env.signedInUserId = [this]() -> std::optional<qint64> { return me.id; };
        env.localDb = {};
        env.makeRepository = {};
        // With notificationsFail set the hook throws, as when no notification server answers;
        // otherwise each call is kept in shown and answers true.
        env.showNotification = [this](qint64 id, QString title, QString body,
                                      QString payload) -> QCoro::Task<bool> {
            if (notificationsFail)
                throw std::runtime_error("no notification server");
            shown.append({id, title, body, payload});
            co_return true;
        };
        env.cancelNotification = [this](qint64 id) { cancelled.append(id); };
    }

    // A fresh chat list and records before each test.
    void reset()
    {
        // Storage goes back to holding only me's access token and private key, dropping whatever
        // the last test wrote.
        storage->values = {{QStringLiteral("access_token"), token},
                           {QStringLiteral("private_key"), me.privateKey}};
        CryptoService::clearCache();
        // Each test is a session of its own: nothing the last one sent is still on its way.
        Outbox::instance().clear();
        harness.clearRecords();
        harness.service().clearFaults();
        // A new provider replaces the old one, so no contacts carry over from the last test.
        provider = std::make_unique<ContactProvider>(crypto);
        provider->setCurrentUserId(me.id);
        activeChat.reset();
        shown.clear();
        cancelled.clear();
        notificationsFail = false;
    }

    QString encrypt(const ServiceHarness::TestUser &from, const ServiceHarness::TestUser &to,
                    const QString &text)
    {
        // The X25519 secret is the same from either side's private key with the other's public
        // key; me's private key is used when me sends, the receiver's otherwise.
        const ServiceHarness::TestUser &self = from.id == me.id ? from : to;
        const ServiceHarness::TestUser &peer = from.id == me.id ? to : from;
        const QByteArray key = awaitTask(crypto.deriveSharedSecret(self.privateKey, peer.publicKey));
        return awaitTask(crypto.encryptMessage(text, key));
    }

    // A stored message without any frame; answers its id.
    qint64 store(const ServiceHarness::TestUser &from, const ServiceHarness::TestUser &to,
                 const QString &text, const QDateTime &time)
    {
        devservice::StoredMessage m;
        m.senderId = from.id;
        m.receiverId = to.id;
        m.content = encrypt(from, to, text);
        // The short content gets the same ciphertext as the full one.
        m.content50 = m.content;
        m.timestamp = time;
        // insertMessage answers the new message's id.
        return harness.service().insertMessage(m);
    }

    // Null when no contact in the provider's list has that id.
    const Contact *find(qint64 id) const
    {
        for (const Contact &c : provider->contacts()) {
            if (c.id() == id)
                return &c;
        }
        return nullptr;
    }

    // Counts recorded GET requests for the user's profile path, for instance /users/7 for a user
    // with id 7.
    int userFetches(const ServiceHarness::TestUser &user) const
    {
        return int(harness.requests(QStringLiteral("GET"), QStringLiteral("/users/%1").arg(user.id)).size());
    }
};

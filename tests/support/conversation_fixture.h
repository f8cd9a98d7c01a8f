#pragma once

#include "main_window_fixture.h"
#include "service_test_client.h"

#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>

// An open conversation against the in-process service: the main window's surroundings, the real
// socket connected as "me", the database file and the documents and temporary folders of the test.
class ConversationFixture : public MainWindowFixture
{
public:
    ApiService api;
    QTemporaryDir documents;
    QTemporaryDir temporary;

    bool startConversation()
    {
        if (!start() || !documents.isValid() || !temporary.isValid())
            return false;
        LocalDbService::setDatabaseFolder(folder.path());
        LocalCopies::folders() = {[this] { return documents.path(); }, [this] { return temporary.path(); }};
        SocketService &socket = SocketService::instance();
        socket.delays.reconnectDelay = std::chrono::milliseconds(50);
        socket.delays.watchdogInterval = std::chrono::milliseconds(100);
        socket.delays.retryBaseDelay = std::chrono::milliseconds(20);
        reset();
        awaitTask(socket.connect(&api));
        return harness.waitForSockets(me.id);
    }

    // Before each test: a fresh list, database and records, and no snack bar.
    void resetConversation()
    {
        reset();
        ScreenEnvironment::current().localDb = [] { return LocalDbService::instance(); };
        awaitTask(LocalDbService::deleteDatabase(folder.filePath(LocalDbService::fileName)));
        SnackBarQueue::instance()->clear();
        harness.setRefuseConnections(false);
        if (!SocketService::instance().hasChannel())
            awaitTask(SocketService::instance().connect(&api));
        harness.waitForSockets(me.id);
        harness.clearRecords();
    }

    static Contact contactOf(const ServiceHarness::TestUser &user, const QString &name, bool withKey = true)
    {
        Contact::Fields c;
        c.id = user.id;
        c.username = user.username;
        c.name = name;
        if (withKey)
            c.publicKey = user.publicKey;
        return Contact(c);
    }

    // A view on the chat with the user, its first load done.
    std::unique_ptr<ChatScreenState> openChat(const Contact &contact)
    {
        auto state = std::make_unique<ChatScreenState>();
        state->history()->anchorScrollDelay = std::chrono::milliseconds(1);
        state->history()->readCheckDelay = std::chrono::milliseconds(1);
        state->setContact(contact);
        QSignalSpy loaded(state->history(), &ChatHistory::historyLoaded);
        state->open();
        if (!loaded.wait(10000))
            qWarning("the first load did not end");
        return state;
    }

    QByteArray chatKey(const ServiceHarness::TestUser &peer)
    {
        return awaitTask(crypto.deriveSharedSecret(me.privateKey, peer.publicKey));
    }

    QString decrypt(const ServiceHarness::TestUser &peer, const QString &cipher)
    {
        return awaitTask(crypto.decryptMessage(cipher, chatKey(peer)));
    }

    // A message from the peer relayed to me as the peer's client sends it.
    void sendToMe(const ServiceHarness::TestUser &from, const QString &text)
    {
        const QString content = encrypt(from, me, text);
        harness.postFrame(from.id, QJsonObject{{QStringLiteral("type"), QStringLiteral("private_message")},
                                               {QStringLiteral("receiver_id"), me.id},
                                               {QStringLiteral("content"), content},
                                               {QStringLiteral("content50"), content},
                                               {QStringLiteral("message_type"), QStringLiteral("text")},
                                               {QStringLiteral("temp_id"), QDateTime::currentMSecsSinceEpoch()}});
    }

    // The top-level keys of a frame as they stand in its text.
    static QStringList keysInOrder(const QString &text)
    {
        const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end(), [&](const QString &a, const QString &b) {
            return text.indexOf(u'"' + a + QStringLiteral("\":")) < text.indexOf(u'"' + b + QStringLiteral("\":"));
        });
        return keys;
    }

    // Frames of a type that I sent since the last clear.
    QList<devservice::RecordedFrame> sent(const QString &type) const
    {
        QList<devservice::RecordedFrame> mine;
        for (const auto &f : harness.frames(type)) {
            if (f.userId == me.id)
                mine.append(f);
        }
        return mine;
    }

    // Every file under the temporary folder, the run's private folders included, by its path there.
    QStringList temporaryFiles() const
    {
        QStringList files;
        const QDir root(temporary.path());
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(root.relativeFilePath(it.next()));
        return files;
    }

    static QList<qint64> idsOf(const MessageListModel &model)
    {
        QList<qint64> ids;
        for (qsizetype i = 0; i < model.count(); ++i)
            ids.append(model.at(i).id().value_or(-1));
        return ids;
    }

    // The user set their account up again on another device with these keys: the service names
    // the new public key from now on. Answers the request's status.
    int publishKeys(const ServiceHarness::TestUser &user, const ServiceHarness::KeyPair &keys,
                    const QString &firstName)
    {
        TestHttp http(harness.baseUrl());
        const QJsonObject body{{QStringLiteral("first_name"), firstName},
                               {QStringLiteral("last_name"), QStringLiteral("Новая")},
                               {QStringLiteral("public_key"), keys.publicKey},
                               {QStringLiteral("encrypted_private_key"), QStringLiteral("backup")}};
        return http.postJson(QStringLiteral("/auth/setup-account"), body, harness.signIn(user).accessToken).status;
    }

    static std::optional<MessageModel> byTempId(const MessageListModel &model, qint64 tempId)
    {
        const auto at = model.positionOfTempId(tempId);
        return at ? std::optional(model.at(*at)) : std::nullopt;
    }
};

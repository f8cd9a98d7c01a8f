#pragma once

#include "domain/services/crypto_service.h"
#include "service_harness.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

// One signed-in user with many chats in the in-process service: each chat partner has a key
// pair and one encrypted newest message to the user. Made on the service's own thread.
struct SeededChats
{
    struct Peer
    {
        int id = 0;
        QString cipher; // one more message to the user, encrypted with the chat's key, not stored
    };
    int myId = 0;
    QString myPrivateKey;
    QString accessToken;
    QList<Peer> peers;
};

inline SeededChats seedChats(ServiceHarness &harness, int chatCount)
{
    using namespace Qt::StringLiterals;
    harness.service().settings().passwordIterations = 1;
    if (!harness.start())
        qFatal("the local service did not start");
    CryptoService crypto;
    const auto me = harness.createUser({.firstName = u"Я"_s, .withKeys = true});
    const QDateTime base(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    SeededChats seeded;
    for (int i = 0; i < chatCount; ++i) {
        const auto peer = harness.createUser({.firstName = u"Собеседник%1"_s.arg(i), .withKeys = true});
        const QByteArray key = QCoro::waitFor(crypto.deriveSharedSecret(me.privateKey, peer.publicKey));
        devservice::StoredMessage m;
        m.senderId = peer.id;
        m.receiverId = me.id;
        m.content = QCoro::waitFor(crypto.encryptMessage(u"Сообщение номер %1 в этом чате"_s.arg(i), key));
        m.content50 = m.content;
        m.timestamp = base.addSecs(i);
        harness.service().insertMessage(m);
        seeded.peers.append(
            {peer.id, QCoro::waitFor(crypto.encryptMessage(u"Новое сообщение в чате %1"_s.arg(i), key))});
    }
    seeded.myId = me.id;
    seeded.myPrivateKey = me.privateKey;
    seeded.accessToken = harness.signIn(me).accessToken;
    return seeded;
}

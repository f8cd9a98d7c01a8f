#include "presentation/screens/chat/chat_header.h"

#include "main_window_fixture.h"
#include "service_test_client.h"

#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "platform/preferences.h"
#include "presentation/widgets/chat_notifications.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The header's loads against the stand-in service over TLS: presence on opening and on the
// timer, the contact's record when the chat was opened without a key, and late answers for a
// contact the header no longer shows.
class TstChatHeaderLoads : public QObject
{
    Q_OBJECT

    MainWindowFixture f;

    // The contact as a chat opened without its key knows it.
    static Contact withoutKey(const ServiceHarness::TestUser &user, const QString &name = u"Unknown"_s)
    {
        Contact::Fields fields;
        fields.id = user.id;
        fields.username = user.username;
        fields.name = name;
        return Contact(fields);
    }

    QString userPath(const ServiceHarness::TestUser &user) const { return u"/users/%1"_s.arg(user.id); }

    // The user's socket is open: the service reports them online.
    std::unique_ptr<TestSocket> goOnline(const ServiceHarness::TestUser &user)
    {
        auto socket = std::make_unique<TestSocket>();
        if (!socket->open(f.harness.socketUrl(f.harness.signIn(user).accessToken)))
            return nullptr;
        if (!ServiceHarness::waitUntil([&] { return f.harness.service().isOnline(user.id); }))
            return nullptr;
        return socket;
    }

private slots:
    void initTestCase() { QVERIFY(f.start()); }

    void init()
    {
        f.reset();
        SnackBarQueue::instance()->clear();
        SnackBarQueue::instance()->setDelays(60000, 10);
    }

    // Opening loads the presence and cancels the chat's notifications; the timer refreshes it,
    // so the contact leaving shows as a last-seen time. Without an active chat nothing is asked.
    void presenceOnOpeningAndOnTheTimer()
    {
        // A user of this test alone: a refresh still on its way when the test ends asks about
        // nobody the other tests count.
        const auto anna = f.harness.createUser({.firstName = u"Анна"_s, .lastName = u"Ким"_s});
        QVERIFY(awaitTask(ChatNotifications::show(anna.id, 501, u"Анна"_s, u"…"_s, u"{}"_s)));
        auto socket = goOnline(anna);
        QVERIFY(socket);

        ChatHeader header;
        header.onlineInterval = 20ms;
        header.open(withoutKey(anna));
        awaitTask(header.loadOnlineStatus());
        QCOMPARE(f.userFetches(anna), 0);
        QVERIFY(f.cancelled.isEmpty());

        f.activeChat = anna.id;
        awaitTask(header.loadOnlineStatus());
        QCOMPARE(f.cancelled, QList<qint64>{501});
        QVERIFY(header.isContactOnline());
        QCOMPARE(header.presenceText(), u"в сети"_s);

        header.startOnlineUpdates();
        socket->socket().close();
        QVERIFY(QTest::qWaitFor([&] { return !header.isContactOnline() && header.contactLastOnline(); }));
        const QDateTime lastOnline = *header.contactLastOnline();
        QCOMPARE(lastOnline.timeSpec(), Qt::LocalTime);
        QVERIFY(qAbs(lastOnline.secsTo(QDateTime::currentDateTime())) < 60);
        QCOMPARE(header.presenceText(), u"был(а) только что"_s);

        // Each tick asks again.
        const int fetched = f.userFetches(anna);
        QVERIFY(QTest::qWaitFor([&] { return f.userFetches(anna) >= fetched + 2; }));

        header.close();
        QVERIFY(!header.onlineUpdatesRunning());
    }

    // An unusable answer changes nothing; a usable one with an unreadable time has no time.
    void presenceAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("text");

        const QString kept = u"был(а) 5 минут назад"_s;
        QTest::newRow("status 500") << 500 << QJsonObject() << kept;
        QTest::newRow("online is no boolean") << 200 << QJsonObject{{u"online"_s, u"yes"_s}} << kept;
        QTest::newRow("last_online is a number")
            << 200 << QJsonObject{{u"online"_s, true}, {u"last_online"_s, 5}} << kept;
        QTest::newRow("online absent, last_online null")
            << 200 << QJsonObject{{u"last_online"_s, QJsonValue::Null}} << u"был(а) недавно"_s;
        QTest::newRow("last_online unreadable")
            << 200 << QJsonObject{{u"online"_s, false}, {u"last_online"_s, u"вчера"_s}} << u"был(а) недавно"_s;
        QTest::newRow("last_online in UTC, 3 hours ago")
            << 200
            << QJsonObject{{u"online"_s, false},
                           {u"last_online"_s,
                            QDateTime::currentDateTimeUtc().addSecs(-3 * 3600).toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s)}}
            << u"был(а) 3 часа назад"_s;
        QTest::newRow("online") << 200 << QJsonObject{{u"online"_s, true}} << u"в сети"_s;
    }

    void presenceAnswers()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, text);
        f.activeChat = f.anna.id;
        ChatHeader header;
        header.open(withoutKey(f.anna));
        header.setPresence(false, QDateTime::currentDateTime().addSecs(-330));
        f.harness.failNext(userPath(f.anna), status, 1, body);
        awaitTask(header.loadOnlineStatus());
        QCOMPARE(f.userFetches(f.anna), 1);
        QCOMPARE(header.presenceText(), text);
    }

    // Opened without a key: the service's record replaces the contact, with its names.
    void fetchedKeyReplacesTheContact()
    {
        ChatHeader header;
        header.open(withoutKey(f.anna));
        QSignalSpy keyLoaded(&header, &ChatHeader::contactKeyLoaded);
        awaitTask(header.loadContactKey());
        QCOMPARE(keyLoaded.count(), 1);
        QCOMPARE(header.currentContact().publicKey().value_or(QString()), f.anna.publicKey);
        QCOMPARE(header.title(), u"Анна Петрова"_s);
        QVERIFY(!SnackBarQueue::instance()->showing());
    }

    // The names the user gave the contact stay over the service's once its record came.
    void fetchedKeyKeepsTheLocalName()
    {
        QVERIFY(Preferences::instance()->setString(u"firstname_%1"_s.arg(f.anna.id), u"Сестра"_s));
        ChatHeader header;
        header.open(withoutKey(f.anna));
        awaitTask(header.loadLocalName());
        QCOMPARE(header.title(), u"Сестра"_s);
        awaitTask(header.loadContactKey());
        QCOMPARE(header.currentContact().publicKey().value_or(QString()), f.anna.publicKey);
        QCOMPARE(header.title(), u"Сестра"_s);
        Preferences::instance()->remove(u"firstname_%1"_s.arg(f.anna.id));
    }

    // A user the service knows no key for: the record is taken, but no key arrived.
    void recordWithoutAKey()
    {
        const auto keyless = f.harness.createUser({.firstName = u"Глеб"_s, .lastName = QString()});
        ChatHeader header;
        header.open(withoutKey(keyless));
        QSignalSpy keyLoaded(&header, &ChatHeader::contactKeyLoaded);
        awaitTask(header.loadContactKey());
        QCOMPARE(keyLoaded.count(), 0);
        QCOMPARE(header.title(), u"Глеб"_s);
        QVERIFY(!header.currentContact().publicKey());
    }

    void fetchFailureShowsTheSnackBar()
    {
        f.harness.failNext(userPath(f.anna), 500);
        ChatHeader header;
        header.open(withoutKey(f.anna, u"Анна"_s));
        QSignalSpy keyLoaded(&header, &ChatHeader::contactKeyLoaded);
        awaitTask(header.loadContactKey());
        QCOMPARE(keyLoaded.count(), 0);
        QVERIFY(!header.currentContact().publicKey());
        QCOMPARE(header.title(), u"Анна"_s);

        SnackBarQueue &bar = *SnackBarQueue::instance();
        QVERIFY(bar.showing());
        QCOMPARE(bar.text(), u"Не удалось получить ключ шифрования собеседника"_s);
        QCOMPARE(bar.displayMs(), 3000);
        QVERIFY(bar.floating());
        QCOMPARE(bar.leftMargin(), 10);
        QCOMPARE(bar.rightMargin(), 10);
        QCOMPARE(bar.bottomMargin(), 90);
    }

    // Loads for anna still waiting for the service when the header moves to boris, or closes,
    // change nothing when they end: no key, no presence, no snack bar.
    void lateAnswersChangeNothing_data()
    {
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("fails");
        QTest::newRow("switched, answered") << false << false;
        QTest::newRow("switched, failed") << false << true;
        QTest::newRow("closed, answered") << true << false;
        QTest::newRow("closed, failed") << true << true;
    }

    void lateAnswersChangeNothing()
    {
        QFETCH(bool, closes);
        QFETCH(bool, fails);
        auto socket = goOnline(f.anna);
        QVERIFY(socket);
        f.activeChat = f.anna.id;
        f.harness.setDelay(userPath(f.anna), 300);
        if (fails)
            f.harness.failNext(userPath(f.anna), 500, 2);

        ChatHeader header;
        header.open(withoutKey(f.anna));
        QSignalSpy keyLoaded(&header, &ChatHeader::contactKeyLoaded);
        auto key = header.loadContactKey();
        auto presence = header.loadOnlineStatus();
        QVERIFY(ServiceHarness::waitUntil([&] { return f.userFetches(f.anna) == 2; }));
        if (closes) {
            header.close();
        } else {
            f.activeChat = f.boris.id;
            header.setContact(withoutKey(f.boris, u"Борис"_s));
        }
        awaitTask(std::move(key));
        awaitTask(std::move(presence));

        QCOMPARE(keyLoaded.count(), 0);
        QVERIFY(!SnackBarQueue::instance()->showing());
        QVERIFY(!header.isContactOnline());
        QVERIFY(!header.currentContact().publicKey());
        QCOMPARE(header.currentContact().id(), closes ? qint64(f.anna.id) : qint64(f.boris.id));
        QCOMPARE(header.title(), closes ? u"Без имени"_s : u"Борис"_s);
    }

    // While this device's own socket is cut the header does not claim the contact's presence,
    // whatever the service answers meanwhile or the list still holds; once the socket is back the
    // service is asked again. A socket closed by a sign-out is no cut.
    void ownSocketCutHidesPresence()
    {
        const auto anna = f.harness.createUser({.firstName = u"Анна"_s});
        auto annaSocket = goOnline(anna);
        QVERIFY(annaSocket);
        SocketService &socket = SocketService::instance();
        socket.delays.reconnectDelay = 20ms;
        socket.delays.watchdogInterval = 50ms;
        ApiService api;
        awaitTask(socket.connect(&api));
        QVERIFY(QTest::qWaitFor([&] { return socket.isOpen(); }));
        auto signedOff = qScopeGuard([&] { socket.disconnect(); });

        ChatHeader header;
        f.activeChat = anna.id;
        header.open(withoutKey(anna));
        awaitTask(header.loadOnlineStatus());
        QCOMPARE(header.presenceText(), u"в сети"_s);

        f.harness.setRefuseConnections(true);
        f.harness.dropSockets(f.me.id);
        QVERIFY(QTest::qWaitFor([&] { return !socket.isOpen(); }));
        QCOMPARE(header.presenceText(), u"Соединение..."_s);
        QVERIFY(!header.isOnline());
        awaitTask(header.loadOnlineStatus()); // the REST path still answers
        QCOMPARE(header.presenceText(), u"Соединение..."_s);
        annaSocket->socket().close(); // her going is a frame this device misses
        QVERIFY(ServiceHarness::waitUntil([&] { return !f.harness.service().isOnline(anna.id); }));

        const int fetched = f.userFetches(anna);
        f.harness.setRefuseConnections(false);
        QVERIFY(QTest::qWaitFor([&] { return socket.isOpen(); }));
        QVERIFY(QTest::qWaitFor([&] { return header.presenceText() == u"был(а) только что"_s; }));
        QVERIFY(f.userFetches(anna) > fetched);

        socket.disconnect();
        QTest::qWait(50);
        QCOMPARE(header.presenceText(), u"был(а) только что"_s);
        header.close();
    }

    // The chat-list entry's presence counts beside the header's own flag, and only the entry's
    // shown fields make the header change.
    void chatListEntryOnline()
    {
        f.store(f.anna, f.me, u"привет"_s, QDateTime::currentDateTimeUtc().addSecs(-60));
        awaitTask(f.provider->loadContacts(false));
        QVERIFY(f.find(f.anna.id));

        ChatHeader header;
        header.open(withoutKey(f.anna));
        QSignalSpy changed(&header, &ChatHeader::changed);
        QCOMPARE(header.presenceText(), u"был(а) недавно"_s);

        f.provider->updateContactOnlineStatus(f.anna.id, true);
        QCOMPARE(changed.count(), 1);
        QVERIFY(header.isOnline());
        QVERIFY(!header.isContactOnline());
        QCOMPARE(header.presenceText(), u"в сети"_s);

        f.provider->updateContactOnlineStatus(f.boris.id, true); // not in the list
        awaitTask(f.provider->updateContactLastMessage(f.anna.id, u"ещё"_s, 99, QDateTime::currentDateTime()));
        QCOMPARE(changed.count(), 1);

        header.close();
        f.provider->updateContactOnlineStatus(f.anna.id, false);
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TstChatHeaderLoads)
#include "tst_chat_header_loads.moc"

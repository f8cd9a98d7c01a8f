/*
 * Tests DesktopNotifications against FakeNotificationServer. The fake is exported on a separate
 * session-bus connection under a unique service name, and the client reaches it through
 * QDBusConnection::sessionBus(). initTestCase registers the name once. init exports a fresh fake
 * at the standard Notifications path and creates a client whose click handler collects payloads
 * into m_clicks. cleanup undoes this in reverse order: client, export, server. The assertions
 * expect the fake to hand out ids 100, 101 and so on in the order notifications are shown, and
 * each test maps its own ids onto those.
 */
#include "fake_notification_server.h"

#include "platform/desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstDesktopNotifications : public QObject
{
    Q_OBJECT
private:
    const QString m_service = FakeNotificationServer::uniqueServiceName();
    // A second bus connection, opened in initTestCase, so the fake server and the client are
    // separate peers on the bus.
    QDBusConnection m_serverBus{QString()};
    std::unique_ptr<FakeNotificationServer> m_server;
    std::unique_ptr<DesktopNotifications> m_notifications;
    QStringList m_clicks;

    const NotificationIdentity m_identity{u"Zanthorvale"_s, u"ru.Velquorath.Zanthorvale"_s,
                                          u"6c0af055-e0b5-4f10-9aed-c12dc078f949"_s, QString()};

    // Blocks on the show coroutine with QCoro::waitFor and returns whether show reports that the
    // server accepted the notification.
    bool show(qint64 id, const QString &payload = u"{}"_s)
    {
        return QCoro::waitFor(m_notifications->show(id, u"Анна"_s, u"Привет"_s, payload));
    }

private slots:
    void initTestCase()
    {
        m_serverBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"zv-fake-notification-server"_s);
        QVERIFY(m_serverBus.isConnected());
        QVERIFY(m_serverBus.registerService(m_service));
    }

    void init()
    {
        m_server = std::make_unique<FakeNotificationServer>();
        QVERIFY(
            m_serverBus.registerObject(u"/org/freedesktop/Notifications"_s, m_server.get(),
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        m_clicks.clear();
        m_notifications = std::make_unique<DesktopNotifications>(QDBusConnection::sessionBus(), m_service);
        m_notifications->initialize(m_identity, [this](const QString &payload) { m_clicks.append(payload); });
    }

    void cleanup()
    {
        // The client goes first, so it is destroyed while its server is still exported. The fake
        // object is destroyed only after it has been unexported.
        m_notifications.reset();
        m_serverBus.unregisterObject(u"/org/freedesktop/Notifications"_s);
        m_server.reset();
    }

    void showPassesIdentityTitleTextAndDefaultAction_data()
    {
        QTest::addColumn<bool>("bodyMarkup");
        QTest::addColumn<QString>("expectedBody");
        // A server without the body-markup capability gets the text unchanged. With it, <, & and >
        // arrive escaped as entities.
        QTest::newRow("plain server") << false << u"1 < 2 & <b>жирный</b>"_s;
        QTest::newRow("markup server") << true << u"1 &lt; 2 &amp; &lt;b&gt;жирный&lt;/b&gt;"_s;
    }

    void showPassesIdentityTitleTextAndDefaultAction()
    {
        QFETCH(bool, bodyMarkup);
        QFETCH(QString, expectedBody);
        if (bodyMarkup)
            m_server->capabilities.append(u"body-markup"_s);

        QVERIFY(QCoro::waitFor(
            m_notifications->show(5, u"Анна Смирнова"_s, u"1 < 2 & <b>жирный</b>"_s, u"{}"_s)));
        QCOMPARE(m_server->shown.size(), 1);
        const auto &first = m_server->shown.constFirst();
        QCOMPARE(first.appName, u"Zanthorvale"_s);
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.icon, QString());
        QCOMPARE(first.summary, u"Анна Смирнова"_s);
        QCOMPARE(first.body, expectedBody);
        // Actions come as key/label pairs, and the first key is "default", which is the key the
        // click tests send back.
        QCOMPARE(first.actions.size() % 2, 0);
        QCOMPARE(first.actions.value(0), u"default"_s);

        // The same id again replaces the notification the server already shows.
        QVERIFY(show(5));
        QCOMPARE(m_server->shown.size(), 2);
        // Showing id 5 again passes the server's earlier id, 100, as replacesId.
        QCOMPARE(m_server->shown.at(1).replacesId, 100u);
    }

    void clickReachesHandlerWithPayload()
    {
        const QString payload = u"{\"type\":\"enc_message\",\"sender_id\":42,\"timestamp\":\"t\"}"_s;
        QVERIFY(show(1, u"other"_s));
        QVERIFY(show(2, payload));
        // Other programs' notifications and other actions are not clicks on ours.
        emit m_server->ActionInvoked(999, u"default"_s);
        emit m_server->ActionInvoked(101, u"reply"_s);
        emit m_server->ActionInvoked(101, u"default"_s);
        QTRY_COMPARE(m_clicks, QStringList{payload});
    }

    void cancelClosesTheRightServerNotification()
    {
        QVERIFY(show(1));
        QVERIFY(show(2));
        // Id 7 has no server id, so nothing is closed for it. cancel(2) closes 101, the id the
        // server gave the second notification.
        m_notifications->cancel(7); // never shown: nothing to close
        m_notifications->cancel(2);
        QTRY_COMPARE(m_server->closed, QList<uint>{101});
        // A cancelled notification no longer answers clicks; the other still does.
        emit m_server->ActionInvoked(101, u"default"_s);
        emit m_server->ActionInvoked(100, u"default"_s);
        // The click on 100 (id 1, payload "{}") still reaches the handler.
        QTRY_COMPARE(m_clicks, QStringList{u"{}"_s});
    }

    void cancelWhileTheServerIsStillAnswering()
    {
        // The cancel arrives before the server has answered, so the id 100 is closed once the
        // answer comes in.
        auto pending = m_notifications->show(3, u"Анна"_s, u"Привет"_s, u"{}"_s);
        m_notifications->cancel(3);
        QVERIFY(QCoro::waitFor(std::move(pending)));
        QTRY_COMPARE(m_server->closed, QList<uint>{100});
    }

    // Our ids are message ids: two that agree in their low 32 bits are two notifications.
    void idsBeyond32Bits()
    {
        const qint64 low = 5;
        // high is 5 + 2^32 = 4294967301, which shares its low 32 bits with 5. It still gets its
        // own notification (replacesId 0), and each id cancels its own server id.
        const qint64 high = low + (qint64(1) << 32);
        QVERIFY(show(low));
        QVERIFY(show(high));
        QCOMPARE(m_server->shown.size(), 2);
        QCOMPARE(m_server->shown.at(1).replacesId, 0u);
        m_notifications->cancel(high);
        QTRY_COMPARE(m_server->closed, QList<uint>{101});
        m_notifications->cancel(low);
        QTRY_COMPARE(m_server->closed, (QList<uint>{101, 100}));
    }

    // A server that does not answer holds the caller no longer than answerWait; its id, once
    // it comes, is kept for cancelling, or closed at once when cancelled meanwhile.
    void stalledServer_data()
    {
        QTest::addColumn<bool>("cancelledMeanwhile");
        QTest::newRow("answer kept") << false;
        QTest::newRow("cancelled before the answer") << true;
    }

    void stalledServer()
    {
        QFETCH(bool, cancelledMeanwhile);
        m_server->stalls = true;
        // After 20 ms show gives up and returns false, logging the info message, while the call
        // itself is still pending at the fake.
        m_notifications->answerWait = std::chrono::milliseconds(20);
        QTest::ignoreMessage(QtInfoMsg, "Desktop notification sent, the server has not answered yet");
        QVERIFY(!show(7, u"payload"_s));
        QCOMPARE(m_server->shown.size(), 1);
        QCOMPARE(m_server->stalledCount(), 1);
        if (cancelledMeanwhile)
            m_notifications->cancel(7);
        // Releases the held reply, which carries server id 100.
        m_server->answerStalled();
        m_server->stalls = false;
        // Answered after the stalled call: by its end the late id has been taken in.
        QVERIFY(show(8, u"barrier"_s));
        if (cancelledMeanwhile) {
            QTRY_COMPARE(m_server->closed, QList<uint>{100});
        } else {
            emit m_server->ActionInvoked(100, u"default"_s);
            QTRY_COMPARE(m_clicks, QStringList{u"payload"_s});
            m_notifications->cancel(7);
            QTRY_COMPARE(m_server->closed, QList<uint>{100});
            m_clicks.clear();
        }
        // Closed: its clicks no longer count; the live one's click comes after it.
        emit m_server->ActionInvoked(100, u"default"_s);
        emit m_server->ActionInvoked(101, u"default"_s);
        QTRY_COMPARE(m_clicks, QStringList{u"barrier"_s});
    }

    void noServerFailsSoftly()
    {
        // Nothing owns this service name. show fails and logs, cancel does nothing, and the
        // handler is never called.
        DesktopNotifications lonely(QDBusConnection::sessionBus(), u"org.zanthorvale.test.NobodyHere"_s);
        bool clicked = false;
        lonely.initialize(m_identity, [&](const QString &) { clicked = true; });
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Desktop notification not shown: "_s));
        QVERIFY(!QCoro::waitFor(lonely.show(1, u"Анна"_s, u"секрет"_s, u"{}"_s)));
        lonely.cancel(1);
        QVERIFY(!clicked);
    }

    void notInitialisedShowsNothing()
    {
        // Without initialize, show returns false and the server receives no notification.
        DesktopNotifications fresh(QDBusConnection::sessionBus(), m_service);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Desktop notification not shown: "_s));
        QVERIFY(!QCoro::waitFor(fresh.show(1, u"Анна"_s, u"Привет"_s, u"{}"_s)));
        QVERIFY(m_server->shown.isEmpty());
    }

    void launchPayloadFromTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("launched");
        QTest::addColumn<QString>("payload");
        // The --notification-payload= argument sets launchPayload even when its value is empty.
        // Without the argument, launchPayload stays empty as an optional.
        QTest::newRow("plain start") << QStringList{u"zanthorvale"_s} << false << QString();
        QTest::newRow("payload") << QStringList{u"zanthorvale"_s,
                                                u"--notification-payload={\"sender_id\":42}"_s}
                                 << true << u"{\"sender_id\":42}"_s;
        QTest::newRow("empty payload")
            << QStringList{u"zanthorvale"_s, u"--notification-payload="_s} << true << QString();
    }

    void launchPayloadFromTheCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, launched);
        QFETCH(QString, payload);
        // Initialises again with no click handler and an explicit argument list in place of the
        // process's arguments.
        m_notifications->initialize(m_identity, {}, arguments);
        QCOMPARE(m_notifications->launchPayload().has_value(), launched);
        if (launched)
            QCOMPARE(m_notifications->launchPayload()->isEmpty(), payload.isEmpty());
        QCOMPARE(m_notifications->launchPayload().value_or(QString()), payload);
        // The identity passed to initialize can be read back unchanged.
        QCOMPARE(m_notifications->identity().appUserModelId, u"ru.Velquorath.Zanthorvale"_s);
    }
};

QTEST_GUILESS_MAIN(TstDesktopNotifications)
#include "tst_desktop_notifications.moc"

#include "platform/desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

using namespace Qt::StringLiterals;

// A notification server of our own, under a bus name of this process only, so that tests
// running side by side never answer each other.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        QString appName;
        uint replacesId;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;
    QList<uint> closed;
    QStringList capabilities{u"body"_s, u"actions"_s};

public slots:
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expire_timeout)
    {
        Q_UNUSED(hints);
        Q_UNUSED(expire_timeout);
        shown.append({app_name, replaces_id, app_icon, summary, body, actions});
        return replaces_id != 0 ? replaces_id : m_nextId++;
    }
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return capabilities; }

signals:
    void ActionInvoked(uint id, const QString &action_key);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_nextId = 100;
};

class TstDesktopNotifications : public QObject
{
    Q_OBJECT
private:
    const QString m_service =
        u"org.zanthorvale.test.Notifications.p"_s + QString::number(QCoreApplication::applicationPid());
    QDBusConnection m_serverBus{QString()};
    std::unique_ptr<FakeNotificationServer> m_server;
    std::unique_ptr<DesktopNotifications> m_notifications;
    QStringList m_clicks;

    const NotificationIdentity m_identity{u"Zanthorvale"_s, u"ru.Velquorath.Zanthorvale"_s,
                                          u"6c0af055-e0b5-4f10-9aed-c12dc078f949"_s, QString()};

    bool show(int id, const QString &payload = u"{}"_s)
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
        m_notifications.reset();
        m_serverBus.unregisterObject(u"/org/freedesktop/Notifications"_s);
        m_server.reset();
    }

    void showPassesIdentityTitleTextAndDefaultAction_data()
    {
        QTest::addColumn<bool>("bodyMarkup");
        QTest::addColumn<QString>("expectedBody");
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
        QCOMPARE(first.actions.size() % 2, 0);
        QCOMPARE(first.actions.value(0), u"default"_s);

        // The same id again replaces the notification the server already shows.
        QVERIFY(show(5));
        QCOMPARE(m_server->shown.size(), 2);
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
        m_notifications->cancel(7); // never shown: nothing to close
        m_notifications->cancel(2);
        QTRY_COMPARE(m_server->closed, QList<uint>{101});
        // A cancelled notification no longer answers clicks; the other still does.
        emit m_server->ActionInvoked(101, u"default"_s);
        emit m_server->ActionInvoked(100, u"default"_s);
        QTRY_COMPARE(m_clicks, QStringList{u"{}"_s});
    }

    void cancelWhileTheServerIsStillAnswering()
    {
        auto pending = m_notifications->show(3, u"Анна"_s, u"Привет"_s, u"{}"_s);
        m_notifications->cancel(3);
        QVERIFY(QCoro::waitFor(std::move(pending)));
        QTRY_COMPARE(m_server->closed, QList<uint>{100});
    }

    void noServerFailsSoftly()
    {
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
        m_notifications->initialize(m_identity, {}, arguments);
        QCOMPARE(m_notifications->launchPayload().has_value(), launched);
        if (launched)
            QCOMPARE(m_notifications->launchPayload()->isEmpty(), payload.isEmpty());
        QCOMPARE(m_notifications->launchPayload().value_or(QString()), payload);
        QCOMPARE(m_notifications->identity().appUserModelId, u"ru.Velquorath.Zanthorvale"_s);
    }
};

QTEST_GUILESS_MAIN(TstDesktopNotifications)
#include "tst_desktop_notifications.moc"

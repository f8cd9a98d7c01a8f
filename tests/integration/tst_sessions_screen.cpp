/*
 * Integration tests that drive the signed-in devices screen state against a local service harness:
 * splitting sessions into the current one and the others, cleaning device names, choosing icons,
 * the online and activity rule across time zones, the poll cycle, and ending one or all other
 * sessions. Before each test, `init` signs in a fresh device and then issues two more sessions, a
 * phone and a browser, for the same user. It then clears the service's request records and the
 * captured info lines, so request counts and line checks see only the screen's own traffic. After
 * each test, `cleanup` scans every captured line for the phone session's tokens. Small helpers
 * build sessions, pull ids out of sessions or row maps, and switch the process time zone.
 */
#include "await_task.h"
#include "info_lines.h"
#include "service_harness.h"
#include "signed_in_device.h"

#include "core/iso_time.h"
#include "data/models/session_model.h"
#include "platform/relative_time.h"
#include "presentation/screens/sessions_screen.h"

#include <QtTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Only the id, the current flag and the name vary between sessions built here; the address is
// fixed and both times are "now".
Session sessionOf(qint64 id, bool current, const QString &name = u"Linux desktop"_s)
{
    Session::Fields f;
    f.id = id;
    f.deviceName = name;
    f.ipAddress = u"127.0.0.1"_s;
    f.createdAt = QDateTime::currentDateTimeUtc();
    f.lastActive = f.createdAt;
    f.isCurrent = current;
    return Session(f);
}

// Keeps the input order, so comparisons also check the order in which `compose` placed the others.
QList<qint64> idsOf(const QList<Session> &sessions)
{
    QList<qint64> ids;
    for (const Session &s : sessions)
        ids.append(s.id());
    return ids;
}

// Reads each row map's "id"; a row without one contributes 0.
QList<qint64> rowIds(const QVariantList &rows)
{
    QList<qint64> ids;
    for (const QVariant &row : rows)
        ids.append(row.toMap().value(u"id"_s).toLongLong());
    return ids;
}

// Without `tzset` the C library can keep the zone it read at startup, and local time conversions
// would ignore the new TZ.
void setZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    ::tzset();
}

} // namespace

// The signed-in devices screen against the local service: the poll, the rows and ending sessions.
class TstSessionsScreen : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    std::unique_ptr<SignedInDevice> m_device;
    // Emplaced in `initTestCase` and reset in `cleanupTestCase`, so one capture spans every test
    // and `init` only clears it.
    std::optional<InfoLines> m_lines;
    // Both issued in `init` for the same user as the device; the phone's tokens are the ones
    // `cleanup` looks for in the lines.
    devservice::IssuedSession m_phone;
    devservice::IssuedSession m_browser;

    AuthProvider *auth() const { return m_device->auth.get(); }
    // The hour-long interval keeps any tick out of the test. The state is never started; its rows
    // come from the provider's fetch, which is awaited after the provider is attached.
    std::unique_ptr<SessionsScreenState> opened()
    {
        auto state = std::make_unique<SessionsScreenState>();
        state->setPollInterval(3600 * 1000);
        state->setAuthProvider(auth());
        awaitTask(auth()->fetchSessions());
        return state;
    }
    // Counts only the loads since `init` cleared the records.
    qsizetype loads() const { return m_harness.requests(u"GET"_s, u"/auth/sessions"_s).size(); }

private slots:
    void initTestCase()
    {
        m_lines.emplace();
        // The expected activity texts and errors are in Russian, so the Russian relative-time
        // wording must be registered before any row is built.
        RelativeTime::registerRussian();
        QVERIFY(m_harness.start());
    }
    void cleanupTestCase()
    {
        // Restores the process zone that `onlineRule` changed.
        qunsetenv("TZ");
        ::tzset();
        m_lines.reset();
    }
    void init()
    {
        m_harness.service().clearFaults();
        m_device = std::make_unique<SignedInDevice>();
        m_device->signIn(m_harness, m_harness.createUser());
        m_phone = m_harness.signIn(m_device->user, u"Pixel Android"_s);
        m_browser = m_harness.signIn(m_device->user, u"Chrome Web"_s);
        // Cleared after the extra sign-ins, so their requests never count toward `loads()` or
        // DELETE counts.
        m_harness.clearRecords();
        InfoLines::clear();
    }
    void cleanup()
    {
        // The service's own tokens never reach a line; neither do the screen's.
        const QString all = InfoLines::lines().join(u'\n');
        QVERIFY(!all.contains(m_phone.accessToken) && !all.contains(m_phone.refreshToken));
        m_device.reset();
    }

    void compose_data()
    {
        QTest::addColumn<QList<Session>>("sessions");
        QTest::addColumn<std::optional<qint64>>("current");
        QTest::addColumn<QList<qint64>>("others");
        QTest::newRow("empty") << QList<Session>{} << std::optional<qint64>() << QList<qint64>{};
        QTest::newRow("only current") << QList<Session>{sessionOf(4, true)} << std::optional<qint64>(4)
                                      << QList<qint64>{};
        // With no session flagged, the first one (7) becomes current and the others keep their
        // order (3, 9).
        QTest::newRow("none current") << QList<Session>{sessionOf(7, false), sessionOf(3, false), sessionOf(9, false)}
                                      << std::optional<qint64>(7) << QList<qint64>{3, 9};
        // The first flagged session (2) wins; the later flagged one (1) stays among the others, in
        // place.
        QTest::newRow("current in the middle")
            << QList<Session>{sessionOf(5, false), sessionOf(2, true), sessionOf(9, false), sessionOf(1, true)}
            << std::optional<qint64>(2) << QList<qint64>{5, 9, 1};
    }
    void compose()
    {
        QFETCH(QList<Session>, sessions);
        QFETCH(std::optional<qint64>, current);
        QFETCH(QList<qint64>, others);
        const SessionsScreenState::Composition got = SessionsScreenState::compose(sessions);
        // Maps the optional session to an optional id, so "empty" compares nullopt with nullopt.
        QCOMPARE(got.current ? std::optional(got.current->id()) : std::nullopt, current);
        QCOMPARE(idsOf(got.others), others);
        // A first session drawn as current is online whatever its time.
        if (got.current)
            QVERIFY(SessionsScreenState::isOnline(*got.current, true, QDateTime::currentDateTimeUtc().addDays(3)));
    }

    // A device's name, as another device chose it, shows on its own lines in its own direction.
    void deviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // U+202E is dropped. Each line break character becomes a space: "\r\n" yields two spaces,
        // hence "Web  Телефон".
        QTest::newRow("direction override") << u"Linux \u202Eesabatad"_s << u"Linux esabatad"_s;
        QTest::newRow("line breaks") << u"Chrome\nWeb\r\nТелефон"_s << u"Chrome Web  Телефон"_s;
    }
    void deviceNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        const QVariantMap row = SessionsScreenState::rowOf(sessionOf(4, false, name), false, QDateTime::currentDateTimeUtc());
        QCOMPARE(row.value(u"deviceName"_s).toString(), shown);
    }

    void icons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("icon");
        // A browser name on Android still gets the globe, and "Windows Web" gets the desktop, so
        // mixed names resolve by the rules these rows pin.
        QTest::newRow("chrome android") << u"Chrome on Android"_s << u"globe"_s;
        // Substrings, not words: "studios" holds "ios".
        QTest::newRow("Studios PC") << u"Studios PC"_s << u"smartphone"_s;
        QTest::newRow("Studio PC") << u"Studio PC"_s << u"device"_s;
        QTest::newRow("windows web") << u"Windows Web"_s << u"desktop"_s;
        QTest::newRow("macOS") << u"MacBook macOS"_s << u"desktop"_s;
        // Matching ignores case: "ANDROID" still selects the smartphone.
        QTest::newRow("android") << u"Pixel ANDROID"_s << u"smartphone"_s;
        QTest::newRow("mobile") << u"Mobile app"_s << u"smartphone"_s;
        QTest::newRow("none") << u"Телевизор"_s << u"device"_s;
    }
    void icons()
    {
        QFETCH(QString, name);
        QFETCH(QString, icon);
        QCOMPARE(SessionsScreenState::iconName(SessionsScreenState::iconFor(name)), icon);
    }

    // The service's times carry no zone and mean UTC, wherever the computer is.
    void onlineRule_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("activity");
        // Moscow lies east of UTC and New York west, so reading the service's UTC times as local
        // would shift them hours one way or the other. In each zone, 89 s is online, while 90 s is
        // already "1 минуту назад" and offline.
        for (const QByteArray zone : {"Europe/Moscow", "America/New_York"}) {
            QTest::addRow("%s 89 s", zone.constData()) << zone << 89 << u"В сети"_s;
            QTest::addRow("%s 90 s", zone.constData()) << zone << 90 << u"Активность: 1 минуту назад"_s;
            QTest::addRow("%s 10 min", zone.constData()) << zone << 600 << u"Активность: 10 минут назад"_s;
        }
    }
    void onlineRule()
    {
        QFETCH(QByteArray, zone);
        QFETCH(int, secondsAgo);
        QFETCH(QString, activity);
        setZone(zone);
        // Guards that the zone change took effect; with a zero offset, UTC and local time would
        // coincide and the test would prove nothing.
        QVERIFY(IsoTime::localUtcOffsetNow() != 0);
        QVERIFY(m_harness.setLastActive(m_phone.sessionId, QDateTime::currentDateTimeUtc().addSecs(-secondsAgo)));
        auto state = opened();
        QVariantMap phone;
        // If no row carries the phone's id, `phone` stays an empty map and the activity comparison
        // fails.
        for (const QVariant &row : state->others()) {
            if (row.toMap().value(u"id"_s).toLongLong() == m_phone.sessionId)
                phone = row.toMap();
        }
        QCOMPARE(phone.value(u"activity"_s).toString(), activity);
        QCOMPARE(phone.value(u"online"_s).toBool(), secondsAgo < 90);
        QCOMPARE(state->current().value(u"online"_s).toBool(), true);
    }

    // The first load shows the ring, then the list; every tick reloads without showing one.
    void firstLoadThenPoll()
    {
        SessionsScreenState state;
        state.setAuthProvider(auth());
        // A 20 ms interval lets several ticks pass within the QTRY timeout; four loads mean the
        // first plus at least three polls.
        state.setPollInterval(20);
        state.start();
        QCOMPARE(state.view(), u"loading"_s);
        QTRY_COMPARE(state.view(), u"list"_s);
        QCOMPARE(state.current().value(u"deviceName"_s).toString(), u"Test device"_s);
        // The others appear in the order the sessions were issued in `init`.
        QCOMPARE(rowIds(state.others()), (QList<qint64>{m_phone.sessionId, m_browser.sessionId}));
        QTRY_VERIFY(loads() >= 4);
        state.stop();
        QVERIFY(!state.isPolling());
        // Polls already sent reach the service after the stop; none is sent after them.
        QTest::qWait(300);
        // After the 300 ms drain, the count must stay flat for another 200 ms.
        const qsizetype drained = loads();
        QTest::qWait(200);
        QCOMPARE(loads(), drained);
    }

    // A service that keeps its answer back gets one load at a time, not one more every tick;
    // once it answers, the list shows and the polls go on.
    void pollsWaitForTheLoadThatIsOut()
    {
        SessionsScreenState state;
        state.setAuthProvider(auth());
        state.setPollInterval(20);
        // The service keeps every answer on this path until it is released, so the first load
        // stays outstanding.
        m_harness.holdAnswers(u"/auth/sessions"_s);
        state.start();
        QVERIFY(m_harness.waitForHeld(u"/auth/sessions"_s));
        QTest::qWait(400);
        // About twenty ticks pass in 400 ms, yet only one load is held.
        QCOMPARE(m_harness.service().heldAnswerCount(u"/auth/sessions"_s), 1);
        QCOMPARE(state.view(), u"loading"_s);
        // Returns how many held answers were let go.
        QCOMPARE(m_harness.releaseAnswers(u"/auth/sessions"_s), 1);
        QTRY_COMPARE(state.view(), u"list"_s);
        QCOMPARE(rowIds(state.others()), (QList<qint64>{m_phone.sessionId, m_browser.sessionId}));
        QTRY_VERIFY(loads() >= 3);
        state.stop();
    }

    void revokeOneThenAllOthers()
    {
        auto state = opened();
        state->revoke(m_phone.sessionId);
        QVERIFY(m_harness.waitForRequest(u"DELETE"_s, u"/auth/sessions/%1"_s.arg(m_phone.sessionId)));
        QTRY_COMPARE(rowIds(state->others()), QList<qint64>{m_browser.sessionId});
        QCOMPARE(state->view(), u"list"_s);
        state->revokeAllOthers();
        QVERIFY(m_harness.waitForRequest(u"DELETE"_s, u"/auth/sessions/clear-others"_s));
        QTRY_VERIFY(state->others().isEmpty());
        QVERIFY(!state->current().isEmpty());
        // The service itself keeps a single session for the user: the device's own.
        QCOMPARE(m_harness.service().sessionIds(m_device->user.id).size(), 1);
    }

    // A second confirmation while the first request is out sends nothing more and shows no
    // error over what succeeded.
    void repeatedEndsSendOnce_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("one device") << false;
        QTest::newRow("all the others") << true;
    }
    void repeatedEndsSendOnce()
    {
        QFETCH(bool, all);
        auto state = opened();
        const QString path = all ? u"/auth/sessions/clear-others"_s : u"/auth/sessions/%1"_s.arg(m_phone.sessionId);
        m_harness.holdAnswers(path);
        // Repeats the same ending action, so the data row decides which path is exercised.
        const auto end = [&] { all ? state->revokeAllOthers() : state->revoke(m_phone.sessionId); };
        end();
        QVERIFY(m_harness.waitForHeld(path));
        // Sent while the first request is still held by the service.
        end();
        QTest::qWait(100);
        m_harness.releaseAnswers(path);
        QTRY_COMPARE(rowIds(state->others()), all ? QList<qint64>{} : QList<qint64>{m_browser.sessionId});
        QTest::qWait(200);
        // The 200 ms wait gives any second request time to arrive before the count is taken.
        QCOMPARE(m_harness.requests(u"DELETE"_s, path).size(), 1);
        QCOMPARE(state->view(), u"list"_s);
        QCOMPARE(auth()->errorMessage(), std::nullopt);
        end(); // once it is over, a new request goes out
        QVERIFY(ServiceHarness::waitUntil([&] { return m_harness.requests(u"DELETE"_s, path).size() == 2; }));
    }

    // A refusal shows its error until the next load, a silent one included, succeeds.
    void refusals_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("one refused") << false << 500 << u"Ошибка: Не удалось завершить сессию."_s;
        QTest::newRow("others refused") << true << 403 << u"Ошибка: Не удалось завершить другие сессии."_s;
    }
    void refusals()
    {
        QFETCH(bool, all);
        QFETCH(int, status);
        QFETCH(QString, error);
        auto state = opened();
        const QVariantList before = state->others();
        // Only the next request on that path fails, with the row's status.
        m_harness.failNext(all ? u"/auth/sessions/clear-others"_s : u"/auth/sessions/%1"_s.arg(m_phone.sessionId), status);
        all ? state->revokeAllOthers() : state->revoke(m_phone.sessionId);
        QTRY_COMPARE(state->view(), u"error"_s);
        QCOMPARE(state->errorText(), error);
        QCOMPARE(rowIds(state->others()), rowIds(before));
        // A silent fetch that succeeds clears the error view back to the list.
        awaitTask(auth()->fetchSessions(true));
        QCOMPARE(state->view(), u"list"_s);
    }

    // A failing silent load keeps list and view; a manual one shows its error.
    void failingLoads()
    {
        auto state = opened();
        const QList<qint64> shown = rowIds(state->others());
        // A failed silent load leaves both the view and the rows untouched.
        m_harness.failNext(u"/auth/sessions"_s, 500);
        awaitTask(auth()->fetchSessions(true));
        QCOMPARE(state->view(), u"list"_s);
        QCOMPARE(rowIds(state->others()), shown);
        m_harness.failNext(u"/auth/sessions"_s, 500);
        // A manual reload after the same fault switches to the error view but still keeps the old
        // rows.
        state->reload();
        QTRY_COMPARE(state->view(), u"error"_s);
        QVERIFY(state->errorText().startsWith(u"Ошибка: Произошла ошибка при загрузке сессий: "_s));
        QCOMPARE(rowIds(state->others()), shown);
        // The fault was one-shot, so this reload succeeds.
        state->reload();
        QTRY_COMPARE(state->view(), u"list"_s);
    }

    // An item the model refuses fails the whole load: no partial list.
    void malformedItemFailsTheLoad()
    {
        auto state = opened();
        const QList<qint64> shown = rowIds(state->others());
        // Rebuilds the current list and appends a copy of its last item whose "last_active" no
        // time parser can read; the service answers it with status 200.
        QJsonArray list;
        for (const Session &session : auth()->sessions())
            list.append(session.toJson());
        QJsonObject broken = list.last().toObject();
        broken.insert(u"last_active"_s, u"вчера"_s);
        list.append(broken);
        m_harness.service().failNextWithList(u"/auth/sessions"_s, 200, list);
        state->reload();
        QTRY_COMPARE(state->view(), u"error"_s);
        QCOMPARE(rowIds(state->others()), shown);
        // The provider still holds its previous list: the shown others plus the current session.
        QCOMPARE(auth()->sessions().size(), shown.size() + 1);
    }

    // A poll sent before a session was ended answers after the reload that followed: dropped.
    void stalePollDoesNotBringADeviceBack()
    {
        auto state = opened();
        // The poll's answer is delayed 600 ms, so it arrives after the revoke below has finished.
        m_harness.setDelay(u"/auth/sessions"_s, 600);
        auto poll = auth()->fetchSessions(true);
        QVERIFY(m_harness.waitForRequest(u"GET"_s, u"/auth/sessions"_s));
        // Reset before revoking, so the revoke and any reload that follows answer at once.
        m_harness.setDelay(u"/auth/sessions"_s, 0);
        QVERIFY(awaitTask(auth()->revokeSession(m_phone.sessionId)));
        QCOMPARE(rowIds(state->others()), QList<qint64>{m_browser.sessionId});
        awaitTask(std::move(poll));
        // The late answer still lists the phone, yet the rows stay without it.
        QCOMPARE(rowIds(state->others()), QList<qint64>{m_browser.sessionId});
    }
};

QTEST_MAIN(TstSessionsScreen)
#include "tst_sessions_screen.moc"

/*
 * Integration tests that drive the SocketService singleton against a local service harness over
 * WSS, and against a raw socket server when a test needs hand-made frames, with every delay
 * shortened. A chained message handler copies every log line into s_log, so tests can count lines
 * and check that no token or payload text is ever printed. Each test starts from a fresh signed-in
 * session with empty records and log. Cleanup signs out before disconnecting, waits out the
 * reconnect that the close schedules, and restores the service URL, the faults and the delays.
 * Barrier frames order the assertions: once the service has recorded a marker, everything sent
 * before it has been recorded too.
 */
#include "core/app_error.h"
#include "core/storage_keys.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "platform/protected_storage.h"
#include "deferred_storage.h"
#include "raw_socket_server.h"
#include "service_harness.h"
#include "task_errors.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using zvtest::errorOf;

// Every message logged while the tests run, appended by collect; init clears it, so counts cover
// one test only.
QStringList s_log;
// The handler that was installed before collect; restored in cleanupTestCase and null if there was
// none.
QtMessageHandler s_previousHandler = nullptr;

// Records the line first and then forwards it, so the usual test output still appears.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_log.append(message);
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// Baseline delays, put back by cleanup after any test changes socket().delays. Hour-long watchdog
// and ping intervals keep those timers from firing unless a test shortens them. The 50 ms
// reconnect delay sets cleanup's 150 ms wait and the backoff steps checked in the
// oversized-message test.
SocketService::Delays testDelays()
{
    SocketService::Delays delays;
    delays.connectTimeout = 10s; // generous: the limit has a test of its own
    delays.watchdogInterval = 1h;
    delays.reconnectDelay = 50ms;
    delays.retryBaseDelay = 20ms;
    delays.pingInterval = 1h; // the pings have tests of their own
    return delays;
}

// Counts lines containing part as a substring; a line containing it twice still counts once.
int countLines(const QString &part)
{
    return int(
        std::count_if(s_log.cbegin(), s_log.cend(), [&](const QString &l) { return l.contains(part); }));
}

} // namespace

// The real-time client against the local service over WSS, with every delay shortened.
class TstSocketService : public QObject
{
    Q_OBJECT

    ServiceHarness m_harness;
    // Installed as the ProtectedStorage instance in initTestCase; tests write and clear its token
    // values directly to sign in or out.
    std::shared_ptr<MemoryProtectedStorage> m_storage = std::make_shared<MemoryProtectedStorage>();
    ServiceHarness::TestUser m_alice;
    ServiceHarness::TestUser m_bob;
    // Session from the latest storeSession; its access token is searched for in logs and errors,
    // and its id is ended in the refused-handshake test.
    devservice::IssuedSession m_session;
    ApiService m_api;

    // A singleton, so its state carries from test to test; cleanup must leave it without a
    // channel.
    SocketService &socket() { return SocketService::instance(); }
    devservice::DevService &service() { return m_harness.service(); }
    // The count the service sees, which can differ from what the client believes about its
    // channel.
    int aliceSockets() { return service().openSocketCount(m_alice.id); }

    // Signs in again and stores both tokens, so tokens carry whatever lifetime the harness is set
    // to at that moment.
    void storeSession()
    {
        m_session = m_harness.signIn(m_alice);
        m_storage->values.insert(StorageKeys::accessToken, m_session.accessToken);
        m_storage->values.insert(StorageKeys::refreshToken, m_session.refreshToken);
    }

    // On failure, QCOMPARE and QVERIFY return only from this helper; the failure is still recorded
    // for the calling test.
    void connectAlice()
    {
        QCOMPARE(errorOf(socket().connect(&m_api)), QString());
        QVERIFY(m_harness.waitForSockets(m_alice.id, 1));
    }

    // The socket opened on a raw server instead of the service.
    bool connectTo(RawSocketServer &raw)
    {
        // Answer mode completes the upgrade. The URL goes in through ZV_SERVICE_URL, which cleanup
        // points back at the harness.
        if (!raw.listen(RawSocketServer::Mode::Answer))
            return false;
        qputenv("ZV_SERVICE_URL", raw.baseUrl().toString().toUtf8());
        return errorOf(socket().connect(&m_api)).isEmpty() && raw.waitForOpen();
    }

    // A frame that only the service records; once it is there, everything sent before it is too.
    void barrier(int marker)
    {
        // Each test uses its own marker, so a marker frame recorded for another purpose cannot
        // satisfy the wait.
        QVERIFY(socket().sendMessage({{u"type"_s, u"stop_typing"_s}, {u"receiver_id"_s, marker}}));
        QVERIFY(m_harness.waitUntil([&] {
            const auto frames = m_harness.frames(u"stop_typing"_s);
            return std::any_of(frames.cbegin(), frames.cend(), [&](const devservice::RecordedFrame &f) {
                return f.frame.value(u"receiver_id"_s).toInt() == marker;
            });
        }));
    }

    // Recorded typing frames addressed to receiverId, in the order the harness returns them.
    QList<devservice::RecordedFrame> typingFramesTo(int receiverId)
    {
        QList<devservice::RecordedFrame> found;
        for (const auto &f : m_harness.frames(u"typing"_s)) {
            if (f.frame.value(u"receiver_id"_s).toInt() == receiverId)
                found.append(f);
        }
        return found;
    }

private slots:
    // Storage is installed before any connect can read a token, and the handler is installed
    // before the first test so that every test line is captured.
    void initTestCase()
    {
        ProtectedStorage::setInstance(m_storage);
        QVERIFY(m_harness.start());
        m_alice = m_harness.createUser();
        m_bob = m_harness.createUser();
        s_previousHandler = qInstallMessageHandler(collect);
        socket().delays = testDelays();
    }

    // A new session for each test, since earlier tests clear storage or end the session.
    void init()
    {
        storeSession();
        m_harness.clearRecords();
        s_log.clear();
    }

    void cleanup()
    {
        // Signed out first: the reconnect that every close schedules then fails for want of a token.
        m_storage->values.clear();
        socket().disconnect();
        // Both sides must agree the socket is gone before the next test starts.
        QVERIFY(m_harness.waitUntil([&] { return aliceSockets() == 0 && !socket().hasChannel(); }));
        // 3 × 50 ms = 150 ms, long enough for the reconnect scheduled by the close to run and fail
        // without a token; the next line checks that it opened nothing.
        QTest::qWait(int(3 * testDelays().reconnectDelay.count()));
        QVERIFY(!socket().hasChannel());
        // Undoes freezes and unanswered upgrades set by the test.
        service().clearFaults();
        qputenv("ZV_SERVICE_URL", m_harness.baseUrlText().toUtf8());
        socket().delays = testDelays();
    }

    // Restores the earlier handler so nothing logs into s_log after the tests.
    void cleanupTestCase() { qInstallMessageHandler(s_previousHandler); }

    // Three frames pushed in order must reach listeners in that order, carrying user_id 1, 2 and
    // 3.
    void connectAndReceiveInOrder()
    {
        QSignalSpy spy(&socket(), &SocketService::messages);
        connectAlice();
        QCOMPARE(aliceSockets(), 1);
        QVERIFY(socket().hasChannel());
        for (int i = 1; i <= 3; ++i)
            m_harness.pushFrame(m_alice.id, {{u"type"_s, u"user_online"_s}, {u"user_id"_s, i}});
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 10000);
        for (int i = 0; i < 3; ++i) {
            const auto frame = spy.at(i).at(0).value<QJsonObject>();
            QCOMPARE(frame.value(u"type"_s).toString(), u"user_online"_s);
            QCOMPARE(frame.value(u"user_id"_s).toInt(), i + 1);
        }
        // A second connect while connected reads the token and returns.
        QCOMPARE(errorOf(socket().connect(&m_api)), QString());
        QCOMPARE(aliceSockets(), 1);
    }

    // Two connects from different ApiService objects at once must share one channel.
    void concurrentConnectsOpenOneSocket()
    {
        // Short-lived tokens make each connect refresh first, so both wait for their token together.
        m_harness.setAccessTokenLifetime(60);
        // The tokens stored now have the 60-second lifetime; the lifetime goes back to 900 so the
        // refreshed ones do not.
        storeSession();
        m_harness.setAccessTokenLifetime(900);
        QSignalSpy opened(&service(), &devservice::DevService::socketOpened);
        ApiService other;
        auto first = socket().connect(&m_api);
        auto second = socket().connect(&other);
        // Both wait for their token; neither has opened a channel yet.
        QVERIFY(!first.isReady() && !second.isReady());
        QVERIFY(!socket().hasChannel());
        QCOMPARE(errorOf(std::move(first)), QString());
        QCOMPARE(errorOf(std::move(second)), QString());
        QVERIFY(m_harness.waitForSockets(m_alice.id, 1));
        // The marker's arrival shows the channel carries frames, and it gives any second open time
        // to be recorded before opened is checked.
        barrier(1);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(aliceSockets(), 1);
    }

    // After the service drops the socket, a reconnect must open one new socket, and the spy
    // attached before the drop must still receive frames.
    void droppedSocketReconnectsAndListenersStay()
    {
        QSignalSpy spy(&socket(), &SocketService::messages);
        QSignalSpy opened(&service(), &devservice::DevService::socketOpened);
        connectAlice();
        service().dropSockets(m_alice.id);
        QVERIFY(m_harness.waitUntil([&] { return opened.size() == 2 && aliceSockets() == 1; }));
        m_harness.pushFrame(m_alice.id, {{u"type"_s, u"user_offline"_s}, {u"user_id"_s, m_bob.id}});
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 10000);
        QCOMPARE(spy.at(0).at(0).value<QJsonObject>().value(u"type"_s).toString(), u"user_offline"_s);
        barrier(2);
        QCOMPARE(aliceSockets(), 1);
    }

    void watchdogReopensTheConnection()
    {
        // With the reconnect delay an hour long, only the 100 ms watchdog can produce the second
        // open.
        socket().delays.reconnectDelay = 1h; // only the watchdog can bring it back
        socket().delays.watchdogInterval = 100ms;
        QSignalSpy opened(&service(), &devservice::DevService::socketOpened);
        connectAlice();
        service().dropSockets(m_alice.id);
        QVERIFY(m_harness.waitUntil([&] { return opened.size() == 2 && aliceSockets() == 1; }));
        // Ticks while connected only read the token.
        QTest::qWait(350);
        QCOMPARE(opened.size(), 2);
        QCOMPARE(aliceSockets(), 1);
    }

    // While open the channel pings; a path that stops answering ends it, and the reconnect step
    // brings up a new one, while one that answers stays.
    void pingsNoticeADeadPath_data()
    {
        QTest::addColumn<bool>("freeze");
        QTest::newRow("answered") << false;
        QTest::newRow("frozen without a close") << true;
    }

    // A 40 ms ping interval against a 150 ms pong timeout: a frozen path misses several pongs and
    // is ended, while an answered one is pinged about 15 times in 600 ms and stays.
    void pingsNoticeADeadPath()
    {
        QFETCH(bool, freeze);
        socket().delays.pingInterval = 40ms;
        socket().delays.pongTimeout = 150ms;
        QSignalSpy opened(&socket(), &SocketService::channelOpened);
        QSignalSpy ended(&socket(), &SocketService::channelEnded);
        connectAlice();
        QCOMPARE(opened.size(), 1);
        // Channel id carried by channelOpened; in the frozen case the channel that ended must be
        // this first one.
        const quint64 first = opened.at(0).at(0).value<quint64>();
        if (freeze)
            service().freezeSockets(m_alice.id);
        if (freeze) {
            QVERIFY(m_harness.waitUntil([&] { return opened.size() == 2; }));
            QCOMPARE(ended.size(), 1);
            QCOMPARE(ended.at(0).at(0).value<quint64>(), first);
            // Exactly one line for the unanswered ping, even though several pings went unanswered.
            QVERIFY(countLines(u"не ответил на ping"_s) == 1);
        } else {
            // Many intervals, each answered.
            QTest::qWait(600);
            QCOMPARE(opened.size(), 1);
            QCOMPARE(ended.size(), 0);
        }
        QVERIFY(socket().isOpen());
        barrier(5);
    }

    // A frame handed over while the channel opens is not lost with it when it never opens: one
    // that the socket retries goes out on the next channel; one sent once is left to its sender.
    void frameTakenByAChannelThatNeverOpens_data()
    {
        QTest::addColumn<bool>("once");
        QTest::addColumn<int>("arrived");
        QTest::newRow("retried") << false << 1;
        QTest::newRow("one attempt") << true << 0;
    }

    void frameTakenByAChannelThatNeverOpens()
    {
        QFETCH(bool, once);
        QFETCH(int, arrived);
        // The connect fails after 300 ms, and the 200 ms retry base spaces out the retries of the
        // taken frame.
        socket().delays.connectTimeout = 300ms;
        socket().delays.retryBaseDelay = 200ms;
        QSignalSpy ended(&socket(), &SocketService::channelEnded);
        // Upgrades held before this test, so the wait matches the upgrade started by this connect.
        const int held = service().unansweredUpgradeCount();
        service().setUnansweredUpgrades(true);
        QCoro::Task<void> opening = socket().connect(&m_api);
        QVERIFY(m_harness.waitUntil([&] {
            // The window in which the frame is handed over: a channel exists but is not yet open.
            return service().unansweredUpgradeCount() > held && socket().hasChannel() && !socket().isOpen();
        }));
        const bool taken = once ? socket().sendOrderedOnce({{"type"_L1, u"typing"_s}, {"receiver_id"_L1, m_bob.id}})
                                : socket().sendMessage({{u"type"_s, u"typing"_s}, {u"receiver_id"_s, m_bob.id}});
        QVERIFY(taken);
        // Only upgrades after this are answered; the held one stays unanswered, so this connect
        // still times out while connectAlice succeeds.
        service().setUnansweredUpgrades(false);
        QCOMPARE(errorOf(std::move(opening)), u"Превышено время ожидания. Пожалуйста, попробуйте позже."_s);
        QCOMPARE(ended.size(), 1);
        connectAlice();
        // With arrived equal to 0 this passes at once; the barrier then checks the exact count.
        QVERIFY(m_harness.waitUntil([&] { return typingFramesTo(m_bob.id).size() >= arrived; }));
        barrier(8);
        QCOMPARE(typingFramesTo(m_bob.id).size(), arrived);
    }

    void sendWhileDisconnectedGoesOutOnALaterRetry()
    {
        socket().delays.retryBaseDelay = 50ms;
        const QJsonObject typing{{u"type"_s, u"typing"_s}, {u"receiver_id"_s, m_bob.id}};
        // Without a channel sendMessage returns false but leaves the frame to be retried.
        QVERIFY(!socket().sendMessage(typing));
        // The first retry fails too; then the channel opens and a later retry finds it.
        QVERIFY(m_harness.waitUntil([] { return countLines(u"Попытка 2/5"_s) == 1; }));
        connectAlice();
        QVERIFY(m_harness.waitUntil([&] { return typingFramesTo(m_bob.id).size() == 1; }));
        QVERIFY(countLines(u"Попытка 2/5"_s) == 1);
        QCOMPARE(countLines(u"Попытка 6/5"_s), 0);
        const int failures = countLines(u"WebSocket не подключен"_s);
        // Between 2 and 5 failure lines, depending on how many retries ran before the channel
        // opened.
        QVERIFY(failures >= 2 && failures <= 5);
        barrier(4);
        QCOMPARE(typingFramesTo(m_bob.id).size(), 1);
        // The service receives the object as compact JSON, with no fields added or reordered.
        QCOMPARE(typingFramesTo(m_bob.id).first().text,
                 QString::fromUtf8(QJsonDocument(typing).toJson(QJsonDocument::Compact)));
    }

    // With the 20 ms retry base the retries run out before any channel exists: six failure lines
    // and one line for attempt 6 of 5.
    void frameThatNeverFindsAChannelIsDropped()
    {
        QVERIFY(!socket().sendMessage({{u"type"_s, u"typing"_s}, {u"receiver_id"_s, m_bob.id}}));
        QVERIFY(m_harness.waitUntil([] { return countLines(u"WebSocket не подключен"_s) == 6; }));
        QCOMPARE(countLines(u"Попытка 6/5"_s), 1);
        connectAlice();
        barrier(3);
        // After connecting, a further 100 ms adds no failure line and sends no typing frame, so
        // the dropped frame stays dropped.
        QTest::qWait(100);
        QCOMPARE(countLines(u"WebSocket не подключен"_s), 6);
        QVERIFY(typingFramesTo(m_bob.id).isEmpty());
    }

    // The connect is not awaited yet; the channel exists at once and accepts the frame, which goes
    // out once it opens.
    void frameHandedOverWhileOpeningIsSent()
    {
        auto connecting = socket().connect(&m_api);
        QVERIFY(socket().hasChannel());
        QVERIFY(socket().sendMessage({{u"type"_s, u"typing"_s}, {u"receiver_id"_s, m_bob.id}}));
        QCOMPARE(errorOf(std::move(connecting)), QString());
        QVERIFY(m_harness.waitUntil([&] { return typingFramesTo(m_bob.id).size() == 1; }));
    }

    // A server that never completes the upgrade makes connect fail after 200 ms, with one open
    // attempt and no channel left behind.
    void connectThatDoesNotCompleteTimesOut()
    {
        RawSocketServer stall;
        QVERIFY(stall.listen(RawSocketServer::Mode::Stall));
        qputenv("ZV_SERVICE_URL", stall.baseUrl().toString().toUtf8());
        socket().delays.connectTimeout = 200ms;
        QCOMPARE(errorOf(socket().connect(&m_api)),
                 u"Превышено время ожидания. Пожалуйста, попробуйте позже."_s);
        QCOMPARE(stall.openCount(), 1);
        QVERIFY(!socket().hasChannel());
        QVERIFY(!socket().sendMessage({{u"type"_s, u"typing"_s}}));
    }

    // Without a token the connect fails before any socket reaches the service.
    void connectWithoutTokenFails()
    {
        m_storage->values.clear();
        QSignalSpy opened(&service(), &devservice::DevService::socketOpened);
        QCOMPARE(errorOf(socket().connect(&m_api)), u"Нет токена доступа. Пожалуйста, войдите в систему."_s);
        QVERIFY(!socket().hasChannel());
        QCOMPARE(opened.size(), 0);
    }

    void refusedHandshakeFailsWithoutTheToken()
    {
        // A well-formed, unexpired token whose session the service has ended: the upgrade is refused.
        service().endSession(m_session.sessionId, false);
        // The error keeps its fixed prefix, and neither the error nor any logged line contains the
        // access token.
        const QString error = errorOf(socket().connect(&m_api));
        QVERIFY2(error.startsWith(u"Ошибка при подключении к WebSocket: "_s), qPrintable(error));
        QVERIFY(!error.contains(m_session.accessToken));
        QVERIFY(!socket().hasChannel());
        for (const QString &line : std::as_const(s_log))
            QVERIFY2(!line.contains(m_session.accessToken), qPrintable(line));
    }

    // Binary, array, truncated, numeric and object texts are sent in turn; only the final object
    // reaches listeners, and the same channel stays usable.
    void frameThatIsNotAnObjectReachesNoListener()
    {
        RawSocketServer raw;
        QSignalSpy spy(&socket(), &SocketService::messages);
        QVERIFY(connectTo(raw));
        raw.sendBinary(QByteArrayLiteral("{\"type\":\"user_online\"}"));
        raw.sendText(u"[{\"type\":\"user_online\"}]"_s);
        raw.sendText(u"{\"type\":"_s);
        raw.sendText(u"7"_s);
        raw.sendText(u"{\"type\":\"user_offline\"}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 10000);
        QCOMPARE(spy.at(0).at(0).value<QJsonObject>().value(u"type"_s).toString(), u"user_offline"_s);
        QCOMPARE(raw.openCount(), 1);
        QVERIFY(socket().hasChannel());
        // And the channel still carries frames out.
        QVERIFY(socket().sendMessage({{u"type"_s, u"typing"_s}}));
        // The outgoing frame is the only one the raw server has received.
        QTRY_COMPARE_WITH_TIMEOUT(raw.received().size(), 1, 10000);
        // The address carries the token; no line shows it.
        for (const QString &line : std::as_const(s_log))
            QVERIFY2(!line.contains(m_session.accessToken), qPrintable(line));
    }

    // Frames a peer or the service got wrong (unknown types, missing or unusable fields, huge ids,
    // no JSON, a very large frame): each gets one line naming what is wrong and showing nothing of
    // its texts, and what comes after them still arrives on the same channel.
    void malformedFramesGetOneLineEach()
    {
        RawSocketServer raw;
        QSignalSpy spy(&socket(), &SocketService::messages);
        QVERIFY(connectTo(raw));
        // Marker text placed in the frames; no log line may contain it.
        const QString secret = u"U0VDUkVU"_s;
        const QStringList malformed{
            u"{\"type\":\"message_read\",\"message_id\":\"секрет тут\"}"_s,
            u"{\"type\":\"private_message\",\"sender_id\":7,\"content\":\"%1\"}"_s.arg(secret),
            u"{\"type\":\"no_such_type\",\"content\":\"%1\"}"_s.arg(secret),
            u"{\"type\":\"message_deleted\",\"message_id\":123456789012345678901234567890}"_s,
            u"{\"content\":\"%1\"}"_s.arg(secret),
            u"{\"type\":\"private_message\",\"content\":\"%1%2\"}"_s.arg(secret, QString(3 << 20, u'A')),
        };
        // Texts that are not a JSON object at all; unlike the malformed objects above, they never
        // reach listeners.
        const QStringList notJson{u"{\"type\":"_s, u"[1]"_s};
        for (const QString &text : malformed + notJson)
            raw.sendText(text);
        raw.sendText(u"{\"type\":\"user_offline\",\"user_id\":7}"_s);
        // Each malformed object still reaches listeners, followed by the final frame: six plus one
        // makes seven.
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), malformed.size() + 1, 10000);
        QCOMPARE(spy.last().at(0).value<QJsonObject>().value(u"type"_s).toString(), u"user_offline"_s);
        // One error line per malformed object and one skipped line per non-JSON text.
        QCOMPARE(countLines(u"❌ Кадр WebSocket с ошибкой ("_s), malformed.size());
        QCOMPARE(countLines(u"❌ Сообщение WebSocket пропущено: "_s), notJson.size());
        QCOMPARE(raw.openCount(), 1);
        for (const QString &line : std::as_const(s_log))
            QVERIFY2(!line.contains(secret) && !line.contains(u"секрет"_s), qPrintable(line.left(200)));
    }

    // Only Active maps to set_online; each other state sends set_offline.
    void presenceFollowsApplicationState_data()
    {
        QTest::addColumn<Qt::ApplicationState>("state");
        QTest::addColumn<QString>("type");
        QTest::newRow("active") << Qt::ApplicationActive << u"set_online"_s;
        QTest::newRow("inactive") << Qt::ApplicationInactive << u"set_offline"_s;
        QTest::newRow("hidden") << Qt::ApplicationHidden << u"set_offline"_s;
        QTest::newRow("suspended") << Qt::ApplicationSuspended << u"set_offline"_s;
    }

    void presenceFollowsApplicationState()
    {
        QFETCH(Qt::ApplicationState, state);
        QFETCH(QString, type);
        connectAlice();
        socket().onApplicationStateChanged(state);
        const auto frame = m_harness.waitForFrame(type, m_alice.id);
        QVERIFY(frame);
        // The presence frame carries only its type, and the service's online flag follows it.
        QCOMPARE(frame->text, u"{\"type\":\"%1\"}"_s.arg(type));
        QCOMPARE(service().isOnline(m_alice.id), type == u"set_online"_s);
    }

    // The application's own signal reaches the slot.
    void applicationStateSignalSendsPresence()
    {
        // The signal exists only on a QGuiApplication, so the test requires one.
        QVERIFY(qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
        connectAlice();
        // Emits the application's signal by name through the meta-object, which runs the connected
        // slot just as a real state change would.
        QVERIFY(QMetaObject::invokeMethod(qGuiApp, "applicationStateChanged", Qt::DirectConnection,
                                          Q_ARG(Qt::ApplicationState, Qt::ApplicationHidden)));
        QVERIFY(m_harness.waitForFrame(u"set_offline"_s, m_alice.id));
        QVERIFY(QMetaObject::invokeMethod(qGuiApp, "applicationStateChanged", Qt::DirectConnection,
                                          Q_ARG(Qt::ApplicationState, Qt::ApplicationActive)));
        QVERIFY(m_harness.waitForFrame(u"set_online"_s, m_alice.id));
    }

    // Presence sent before any channel is retried on the 100 ms base until the channel opens.
    void presenceWhileDisconnectedIsRetried()
    {
        socket().delays.retryBaseDelay = 100ms;
        socket().onApplicationStateChanged(Qt::ApplicationActive);
        connectAlice();
        QVERIFY(m_harness.waitForFrame(u"set_online"_s, m_alice.id));
    }

    void readReceiptAndReadAllFrames()
    {
        connectAlice();
        socket().sendReadReceipt(42);
        socket().sendReadAllChat(m_bob.id);
        // read_all_chat is sent after the receipt, so once it is recorded the receipt is recorded
        // too.
        QVERIFY(m_harness.waitForFrame(u"read_all_chat"_s, m_alice.id));
        const auto receipts = m_harness.frames(u"read_receipt"_s);
        QCOMPARE(receipts.size(), 1);
        QCOMPARE(receipts.first().text, u"{\"type\":\"read_receipt\",\"message_id\":42}"_s);
        QCOMPARE(m_harness.frames(u"read_all_chat"_s).first().text,
                 u"{\"type\":\"read_all_chat\",\"contact_id\":%1}"_s.arg(m_bob.id));
    }

    void framesInTheDiagnosticsShowOnlyTypeAndIds()
    {
        connectAlice();
        // An outgoing private message with content and key fields that no log line may show.
        const QJsonObject outgoing{{u"type"_s, u"private_message"_s},       {u"receiver_id"_s, m_bob.id},
                                   {u"message_type"_s, u"text"_s},          {u"content"_s, u"T1VUQ0lQSEVS"_s},
                                   {u"encrypted_key"_s, u"V1JBUFBFRA=="_s}, {u"temp_id"_s, 1765800000000.0}};
        QSignalSpy spy(&socket(), &SocketService::messages);
        QVERIFY(socket().sendMessage(outgoing));
        // Waits until the service's message_sent reply reaches listeners, so both the outgoing and
        // incoming log lines have been written.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(spy.cbegin(), spy.cend(),
                                             [](const QList<QVariant> &args) {
                                                 return args.at(0).value<QJsonObject>().value(u"type"_s) ==
                                                        u"message_sent"_s;
                                             }),
                                 10000);
        QVERIFY(countLines(u"🚀 СООБЩЕНИЕ ОТПРАВЛЕНО В SINK: "_s) >= 1);
        QVERIFY(countLines(u"🚀 СООБЩЕНИЕ ПОЛУЧЕНО ИЗ SINK: "_s) >= 1);
        for (const QString &line : std::as_const(s_log)) {
            // Neither the values nor the encrypted_key field name nor the access token appears in
            // any line.
            for (const QString &secret :
                 {u"T1VUQ0lQSEVS"_s, u"V1JBUFBFRA=="_s, u"encrypted_key"_s, m_session.accessToken})
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
    }

    // A sign-out closes the socket while a connect still reads its token, before the erase: that
    // token is the last account's and opens nothing; nor does a frame waiting for its retry go
    // out on the next channel.
    void disconnectOvertakesConnectAndRetries()
    {
        // Storage whose reads complete later, holding the same tokens; the guard restores the
        // usual storage however the test ends.
        auto deferred = std::make_shared<DeferredProtectedStorage>();
        deferred->values = m_storage->values;
        ProtectedStorage::setInstance(deferred);
        const auto restore = qScopeGuard([this] { ProtectedStorage::setInstance(m_storage); });
        socket().delays.retryBaseDelay = 20ms;
        // A frame left waiting for its retry while there is no channel.
        QVERIFY(!socket().sendMessage({{u"type"_s, u"typing"_s}, {u"receiver_id"_s, m_bob.id}}));
        QCoro::Task<void> connecting = socket().connect(&m_api);
        // Disconnects while the connect is still reading its token, so that connect must fail and
        // open nothing.
        socket().disconnect();
        QVERIFY(!errorOf(std::move(connecting)).isEmpty());
        QVERIFY(!socket().hasChannel());
        QCOMPARE(aliceSockets(), 0);

        // Restored here and not only by the guard, because connectAlice must read its token from
        // the usual storage.
        ProtectedStorage::setInstance(m_storage);
        connectAlice();
        // Past the last retry it would have had.
        QTest::qWait(int(2 * socket().retryDelay(SocketService::maxRetries - 1).count()));
        barrier(5);
        QVERIFY(typingFramesTo(m_bob.id).isEmpty());
    }

    // A message over the bound ends the channel before it is held whole, in one frame or in many
    // smaller ones (Qt sends a long message in frames of 512 KiB): one line says so, no listener
    // sees it, and the next channel carries on.
    void oversizedMessageEndsTheChannel_data()
    {
        // 64 KiB bound against a 100 KiB frame, and a 600 KiB bound against 1100 KiB, which
        // arrives in 512 KiB frames that are each under the bound.
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<int>("length");
        QTest::newRow("one frame over the bound") << qint64(64 << 10) << (100 << 10);
        QTest::newRow("frames each under it, the message over") << qint64(600 << 10) << (1100 << 10);
    }

    void oversizedMessageEndsTheChannel()
    {
        QFETCH(qint64, bound);
        QFETCH(int, length);
        // std::exchange keeps the old bound for the guard to restore.
        const qint64 before = std::exchange(socket().maxIncomingBytes, bound);
        const auto restore = qScopeGuard([&] { socket().maxIncomingBytes = before; });
        QSignalSpy spy(&socket(), &SocketService::messages);
        QSignalSpy opened(&service(), &devservice::DevService::socketOpened);
        connectAlice();
        m_harness.pushFrame(m_alice.id, {{u"type"_s, u"user_online"_s}, {u"user_id"_s, 1}});
        m_harness.pushFrame(m_alice.id, {{u"type"_s, u"user_online"_s},
                                         {u"user_id"_s, 2},
                                         {u"about"_s, QString(length, u'x')}});
        // The oversized message ends the first channel; the wait is for the reconnect to open the
        // second one.
        QVERIFY(m_harness.waitUntil([&] { return opened.size() == 2 && aliceSockets() == 1 && socket().isOpen(); }));
        m_harness.pushFrame(m_alice.id, {{u"type"_s, u"user_online"_s}, {u"user_id"_s, 3}});
        // Frames 1 and 3 arrive, one on each channel; frame 2 reaches no listener.
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 10000);
        QCOMPARE(spy.at(0).at(0).value<QJsonObject>().value(u"user_id"_s).toInt(), 1);
        QCOMPARE(spy.at(1).at(0).value<QJsonObject>().value(u"user_id"_s).toInt(), 3);
        // One line for close code 1009.
        QCOMPARE(countLines(u"WebSocket закрыт с кодом 1009"_s), 1);
        barrier(6);
        QCOMPARE(aliceSockets(), 1);
    }

    // A service that sends the same oversized message on every channel is asked again after
    // longer and longer waits, by the reconnect and the watchdog alike; a channel that then
    // stays open works as before.
    void oversizedMessageOnEveryChannelHoldsReconnectsOff()
    {
        // A 16 KiB bound with 20 KiB pushed on each of the first four opens; the 20 ms watchdog
        // gets a chance to reopen early, which the backoff must still hold off.
        const qint64 before = std::exchange(socket().maxIncomingBytes, 16 << 10);
        socket().delays.watchdogInterval = 20ms;
        const auto restore = qScopeGuard([&] { socket().maxIncomingBytes = before; });
        QList<qint64> opens;
        QElapsedTimer clock;
        clock.start();
        // Records the time of each open and, on the first four, pushes the oversized frame, so the
        // fifth channel stays open.
        const QMetaObject::Connection push = QObject::connect(&service(), &devservice::DevService::socketOpened, this, [&] {
            opens.append(clock.elapsed());
            if (opens.size() < 5)
                m_harness.pushFrame(m_alice.id, {{u"type"_s, u"user_online"_s}, {u"about"_s, QString(20 << 10, u'x')}});
        });
        const auto unwire = qScopeGuard([&] { QObject::disconnect(push); });
        connectAlice();
        QVERIFY(m_harness.waitUntil([&] { return opens.size() == 5 && socket().isOpen(); }));
        QStringList shown;
        for (const qint64 t : std::as_const(opens))
            shown.append(QString::number(t));
        // Each wait at least twice the one before: 50, 100, 200, 400 ms.
        for (int i = 1; i < opens.size(); ++i)
            QVERIFY2(opens[i] - opens[i - 1] >= (testDelays().reconnectDelay.count() << (i - 1)),
                     qPrintable(u"opened at "_s + shown.join(u", "_s)));
        // One 1009 close for each of the four oversized messages.
        QCOMPARE(countLines(u"WebSocket закрыт с кодом 1009"_s), 4);
        QSignalSpy spy(&socket(), &SocketService::messages);
        m_harness.pushFrame(m_alice.id, {{u"type"_s, u"user_online"_s}, {u"user_id"_s, 9}});
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 10000);
        barrier(7);
        QCOMPARE(aliceSockets(), 1);
    }

    // A disconnect after sign-out still schedules a reconnect, which logs the missing-token error
    // once and opens no socket.
    void disconnectStillTriesAgainAndFailsWhenSignedOut()
    {
        QSignalSpy opened(&service(), &devservice::DevService::socketOpened);
        connectAlice();
        m_storage->values.clear();
        socket().disconnect();
        QVERIFY(!socket().hasChannel());
        QVERIFY(m_harness.waitUntil(
            [] { return countLines(u"Нет токена доступа. Пожалуйста, войдите в систему."_s) == 1; }));
        QCOMPARE(opened.size(), 1);
        QVERIFY(!socket().hasChannel());
    }
};

// Creates the application object the tests require and runs every private slot in declaration
// order.
QTEST_MAIN(TstSocketService)
#include "tst_socket_service.moc"

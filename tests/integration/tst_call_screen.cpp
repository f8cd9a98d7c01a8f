/*
 * Tests the call screen's hang-up against an in-process service through the app's singleton
 * socket, then checks the frames the service harness records. initTestCase signs in one user, puts
 * the user's tokens into an in-memory protected storage and connects the socket once for all
 * tests. init clears the recorded frames before each test. barrier sends a frame and waits until
 * the service has it, so any frame sent earlier has been recorded before the checks run.
 */
#include "service_harness.h"
#include "service_test_client.h"
#include "task_errors.h"

#include "core/storage_keys.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "platform/protected_storage.h"
#include "presentation/screens/call_screen_state.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Hanging up through the real socket: the service records one "hangup" with the call's id, also
// when the socket was down at the press.
class TstCallScreen : public QObject
{
    Q_OBJECT

    ServiceHarness m_harness;
    // Set as the protected storage instance before the socket connects, with the access and
    // refresh tokens inserted under the storage keys.
    std::shared_ptr<MemoryProtectedStorage> m_storage = std::make_shared<MemoryProtectedStorage>();
    ServiceHarness::TestUser m_bob;
    ApiService m_api;

    // The socket is a process-wide instance, so the connection and delays set in initTestCase
    // carry into every test.
    SocketService &socket() { return SocketService::instance(); }

    // Returns the call_id of each recorded "hangup" frame sent by this user, in recorded order.
    QStringList hangupsOf(int userId) const
    {
        QStringList ids;
        for (const auto &frame : m_harness.frames(u"hangup"_s)) {
            if (frame.userId == userId)
                ids.append(frame.frame.value(u"call_id"_s).toString());
        }
        return ids;
    }

    // A frame only the service records: once it is there, every frame sent before it is too.
    void barrier()
    {
        // A failing QVERIFY here returns from barrier only, but it still marks the calling test as
        // failed.
        QVERIFY(socket().sendMessage({{u"type"_s, u"stop_typing"_s}, {u"receiver_id"_s, m_bob.id}}));
        QVERIFY(m_harness.waitForFrame(u"stop_typing"_s, m_bob.id));
    }

private slots:
    void initTestCase()
    {
        ProtectedStorage::setInstance(m_storage);
        QVERIFY(m_harness.start());
        m_bob = m_harness.createUser();
        const auto session = m_harness.signIn(m_bob);
        m_storage->values.insert(StorageKeys::accessToken, session.accessToken);
        m_storage->values.insert(StorageKeys::refreshToken, session.refreshToken);
        // Short delays let the reconnect and retry in hangupFollowsTheReconnect finish within the
        // harness's waits.
        socket().delays.reconnectDelay = 30ms;
        socket().delays.retryBaseDelay = 20ms;
        // errorOf yields an empty string when connect succeeds.
        QCOMPARE(zvtest::errorOf(socket().connect(&m_api)), QString());
        QVERIFY(m_harness.waitForSockets(m_bob.id));
    }

    // Without this, hangupsOf would also count frames from earlier tests.
    void init() { m_harness.clearRecords(); }

    void oneHangupWithTheCallsId()
    {
        CallScreenState call;
        call.setCallId(u"call-42"_s);
        QVERIFY(!call.hungUp());
        call.hangUp();
        call.hangUp();
        QVERIFY(call.hungUp());
        barrier();
        QCOMPARE(hangupsOf(m_bob.id), QStringList{u"call-42"_s});
        QCOMPARE(m_harness.service().hangups(), QStringList{u"call-42"_s});
        // QJsonObject keys come sorted, so this checks that the frame holds exactly call_id and
        // type.
        QCOMPARE(m_harness.frames(u"hangup"_s).first().frame.keys(), (QStringList{u"call_id"_s, u"type"_s}));
    }

    // The press finds no connection: the socket's retry sends the frame once it is back.
    void hangupFollowsTheReconnect()
    {
        socket().disconnect();
        QVERIFY(!socket().hasChannel());
        CallScreenState call;
        call.setCallId(u"call-43"_s);
        call.hangUp();
        QVERIFY(call.hungUp());
        // While the socket is down, nothing reaches the service.
        QVERIFY(m_harness.frames(u"hangup"_s).isEmpty());
        QCOMPARE(zvtest::errorOf(socket().connect(&m_api)), QString());
        QVERIFY(m_harness.waitForFrame(u"hangup"_s, m_bob.id));
        QCOMPARE(hangupsOf(m_bob.id), QStringList{u"call-43"_s});
        // After the barrier, a second entry would mean the retry sent the frame twice.
        barrier();
        QCOMPARE(hangupsOf(m_bob.id), QStringList{u"call-43"_s});
    }

    // The stand-in's route rings a user by name, as the local run does it.
    void announcedCallReachesTheUser()
    {
        QList<QJsonObject> received;
        // Keeps only call_created frames from the socket's messages signal.
        const auto connection = connect(&socket(), &SocketService::messages, this,
                                        [&](const QJsonObject &frame) {
                                            if (frame.value(u"type"_s) == u"call_created"_s)
                                                received.append(frame);
                                        });
        TestHttp http(m_harness.baseUrl());
        const auto answer = http.postJson(u"/devservice/calls"_s, {{u"to"_s, m_bob.username}});
        QCOMPARE(answer.status, 200);
        const QString callId = answer.json().value(u"call_id"_s).toString();
        QVERIFY(!callId.isEmpty());
        QTRY_COMPARE(received.size(), 1);
        disconnect(connection);
        QCOMPARE(received[0].value(u"type"_s).toString(), u"call_created"_s);
        const auto page = CallScreenState::pageProperties(received[0]);
        QVERIFY(page);
        QCOMPARE(page->value(u"receiverName"_s).toString(), u"Пользователь"_s);
        QCOMPARE(page->value(u"callId"_s).toString(), callId);
        // A username that no one has gets 404, and a "to" that is not a string gets 422.
        QCOMPARE(http.postJson(u"/devservice/calls"_s, {{u"to"_s, u"nobody"_s}}).status, 404);
        QCOMPARE(http.postJson(u"/devservice/calls"_s, {{u"to"_s, 5}}).status, 422);
    }
};

// Runs on a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstCallScreen)
#include "tst_call_screen.moc"

/*
 * Drives QR sign-in against a service started by ServiceHarness. A desktop socket waits in a room,
 * a phone that is already signed in posts an approval for that room, and the desktop receives
 * tokens for a new session. The harness is started once in initTestCase and shared through m_http
 * by every test function. The approval endpoint answers differently depending on whether anyone
 * waits in the room and whether the room has already been served, so the calls below follow a
 * fixed order.
 */
#include "service_harness.h"
#include "service_test_client.h"

#include <QTest>

using namespace Qt::StringLiterals;

// QR sign-in: an unauthenticated room socket and the one "qr_authorized" frame it gets.
class TestDevServiceQr : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    std::unique_ptr<TestHttp> m_http;

    // Builds a full approval body with fixed placeholder values. The test compares the fields of
    // the received frame against these same strings.
    static QJsonObject approval(const QString &room)
    {
        return {{u"room_id"_s, room}, {u"phone_temp_pub"_s, u"cGhvbmUtcHVi"_s},
                {u"enc_private_key_payload"_s, u"cGF5bG9hZA=="_s}, {u"device_name"_s, u"Рабочий ПК"_s}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        m_http = std::make_unique<TestHttp>(m_harness.baseUrl());
    }

    // Each row breaks exactly one rule: 16 characters, upper-case hex, a non-hex 'g', 33
    // characters, or no room at all.
    void roomIdMustBe32LowerHex_data()
    {
        QTest::addColumn<QString>("room");
        QTest::newRow("short") << u"0123456789abcdef"_s;
        QTest::newRow("upper case") << u"0123456789ABCDEF0123456789ABCDEF"_s;
        QTest::newRow("not hex") << u"0123456789abcdefg123456789abcdef"_s;
        QTest::newRow("too long") << u"0123456789abcdef0123456789abcdef0"_s;
        QTest::newRow("missing") << QString();
    }
    void roomIdMustBe32LowerHex()
    {
        QFETCH(QString, room);
        TestSocket socket;
        QVERIFY(!socket.open(m_harness.qrSocketUrl(room)));
    }

    void approvalSignsTheNewDeviceIn()
    {
        const auto user = m_harness.createUser({.withKeys = true});
        const QString phoneToken = m_harness.signIn(user, u"Телефон"_s).accessToken;
        const QString room = u"00112233445566778899aabbccddeeff"_s;

        // The approval must come before the desktop opens its socket to get 404. After that point
        // the room has a waiter.
        QCOMPARE(m_http->postJson(u"/devservice/qr/approve"_s, approval(room), phoneToken).status, 404); // nobody waits yet
        TestSocket desktop;
        QVERIFY(desktop.open(m_harness.qrSocketUrl(room)));
        // The 401 without a token and the 422 for a body holding only room_id must not use up the
        // room, because the full approval right after must still succeed.
        QCOMPARE(m_http->postJson(u"/devservice/qr/approve"_s, approval(room)).status, 401);
        QCOMPARE(m_http->postJson(u"/devservice/qr/approve"_s, {{u"room_id"_s, room}}, phoneToken).status, 422);

        QCOMPARE(m_http->postJson(u"/devservice/qr/approve"_s, approval(room), phoneToken).status, 200);
        const auto frame = desktop.take(u"qr_authorized"_s);
        QVERIFY(frame);
        QCOMPARE(frame->value(u"user_id"_s).toInt(), user.id);
        QCOMPARE(frame->value(u"phone_temp_pub"_s).toString(), u"cGhvbmUtcHVi"_s);
        QCOMPARE(frame->value(u"enc_private_key_payload"_s).toString(), u"cGF5bG9hZA=="_s);
        const QString access = frame->value(u"access_token"_s).toString();
        QVERIFY(frame->value(u"refresh_token"_s).isString());

        // The tokens belong to a session of their own.
        const auto me = m_http->get(u"/users/me"_s, access);
        QCOMPARE(me.status, 200);
        QCOMPARE(me.json().value(u"id"_s).toInt(), user.id);
        // Only the session flagged is_current decides the result; if no session is flagged, found
        // stays false and the check fails.
        bool found = false;
        for (const auto &v : m_http->get(u"/auth/sessions"_s, access).array()) {
            const QJsonObject s = v.toObject();
            if (s.value(u"is_current"_s).toBool())
                found = s.value(u"device_name"_s).toString() == u"Рабочий ПК"_s;
        }
        QVERIFY(found);
        // The refresh token from the frame must be accepted on its own, without any access token.
        QCOMPARE(m_http->postJson(u"/auth/refresh"_s, {{u"refresh_token"_s, frame->value(u"refresh_token"_s)}}).status, 200);

        // One frame per room.
        QCOMPARE(m_http->postJson(u"/devservice/qr/approve"_s, approval(room), phoneToken).status, 409);
        QVERIFY(desktop.isOpen());
    }
};

QTEST_GUILESS_MAIN(TestDevServiceQr)
#include "tst_devservice_qr.moc"

#include "service_harness.h"
#include "service_test_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

// Sign-in, tokens, sessions and access rules of the local service, over real HTTPS.
class TestDevServiceAuth : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    std::unique_ptr<TestHttp> m_http;

    // Posts the credentials as JSON and sends the device name in an X-Device-Name header.
    // totp_code is added only for a non-null code, so the default {} sends none, while an empty
    // but non-null string would be sent.
    TestHttp::Result login(const ServiceHarness::TestUser &user, const QString &code = {},
                           const QByteArray &device = "Laptop")
    {
        QJsonObject body{{u"username"_s, user.username}, {u"password"_s, user.password}, {u"device_name"_s, u"ignored"_s}};
        if (!code.isNull())
            body.insert(u"totp_code"_s, code);
        return m_http->send("POST", u"/auth/login"_s, {}, QJsonDocument(body).toJson(),
                            {{"Content-Type", "application/json"}, {"X-Device-Name", device}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        QVERIFY(m_harness.baseUrlText().startsWith(u"https://127.0.0.1:"_s));
        // The harness publishes its address in the environment, and the test checks that the value
        // matches.
        QCOMPARE(qEnvironmentVariable("ZV_SERVICE_URL"), m_harness.baseUrlText());
        m_http = std::make_unique<TestHttp>(m_harness.baseUrl());
    }

    // Resets the lifetime in seconds before each test, because one test sets it to -1 and then
    // 600.
    void init() { m_harness.setAccessTokenLifetime(15 * 60); }

    void signInWithPassword()
    {
        const auto user = m_harness.createUser({.firstName = u"Анна"_s});
        const auto reply = login(user);
        QCOMPARE(reply.status, 200);
        const QJsonObject body = reply.json();
        QCOMPARE(body.value(u"user_id"_s).toInt(), user.id);
        QVERIFY(!body.value(u"refresh_token"_s).toString().isEmpty());
        const QString token = body.value(u"access_token"_s).toString();
        // The token has three dot-separated parts. The middle part is decoded as base64url JSON,
        // and exp must lie within 30 s of now plus 900 s.
        QCOMPARE(token.count(u'.'), 2);
        const QJsonObject claims = QJsonDocument::fromJson(
            QByteArray::fromBase64(token.section(u'.', 1, 1).toLatin1(), QByteArray::Base64UrlEncoding)).object();
        const qint64 exp = qint64(claims.value(u"exp"_s).toDouble());
        QVERIFY(qAbs(exp - QDateTime::currentSecsSinceEpoch() - 15 * 60) < 30);

        const auto me = m_http->get(u"/users/me"_s, token);
        QCOMPARE(me.status, 200);
        QCOMPARE(me.json().value(u"username"_s).toString(), user.username);
        QCOMPARE(me.json().value(u"first_name"_s).toString(), u"Анна"_s);
        // A new user has no keys yet, so public_key is null.
        QVERIFY(me.json().value(u"public_key"_s).isNull());
        QCOMPARE(me.json().value(u"totp_enabled"_s).toBool(), false);

        // The session carries the device header, not the body's device name.
        const auto sessions = m_http->get(u"/auth/sessions"_s, token).array();
        QCOMPARE(sessions.size(), 1);
        const QJsonObject session = sessions.first().toObject();
        QCOMPARE(session.value(u"device_name"_s).toString(), u"Laptop"_s);
        QCOMPARE(session.value(u"ip_address"_s).toString(), u"127.0.0.1"_s);
        QCOMPARE(session.value(u"is_current"_s).toBool(), true);
        // The raw session token is never returned in the list.
        QVERIFY(session.value(u"session_token"_s).isNull());
        QVERIFY(QDateTime::fromString(session.value(u"created_at"_s).toString(), Qt::ISODateWithMs).isValid());
    }

    void refusedSignIns_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong password") << u"nope-nope"_s << false << 401;
        // An empty password column keeps the user's real password, so the blocked row's 403 comes
        // from the block and not from a wrong password.
        QTest::newRow("blocked") << QString() << true << 403;
    }
    void refusedSignIns()
    {
        QFETCH(QString, password);
        QFETCH(bool, blocked);
        QFETCH(int, status);
        auto user = m_harness.createUser({.blocked = blocked});
        if (!password.isEmpty())
            user.password = password;
        const auto reply = login(user);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.json().value(u"detail"_s).toString().isEmpty());
        QVERIFY(!reply.json().contains(u"access_token"_s));
    }

    void signInWithTotp()
    {
        const auto user = m_harness.createUser({.totp = true});
        QVERIFY(!user.totpSecret.isEmpty());

        auto reply = login(user);
        QCOMPARE(reply.status, 401);
        QVERIFY(reply.json().value(u"detail"_s).toString().contains(u"TOTP код требуется"_s));

        // Sends whichever of 000000 or 111111 is not the current code. The wrong code must be
        // refused with a detail that differs from the one for a missing code.
        reply = login(user, u"000000"_s == m_harness.totpCode(user) ? u"111111"_s : u"000000"_s);
        QCOMPARE(reply.status, 401);
        QVERIFY(!reply.json().value(u"detail"_s).toString().contains(u"TOTP код требуется"_s));

        reply = login(user, m_harness.totpCode(user));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value(u"user_id"_s).toInt(), user.id);
    }

    void totpEnableVerifyDisable()
    {
        const auto user = m_harness.createUser();
        const QString token = login(user).json().value(u"access_token"_s).toString();

        // Enabling returns a secret and a PNG data URL, but totp_enabled stays false until a code
        // has been verified.
        const auto enabled = m_http->postJson(u"/auth/totp/enable"_s, {}, token);
        QCOMPARE(enabled.status, 200);
        QVERIFY(!enabled.json().value(u"secret"_s).toString().isEmpty());
        QVERIFY(enabled.json().value(u"qr_code"_s).toString().startsWith(u"data:image/png;base64,"_s));
        // Not on until a first code is verified.
        QCOMPARE(m_http->get(u"/users/me"_s, token).json().value(u"totp_enabled"_s).toBool(), false);
        // A five-digit code is refused with 400 rather than 401.
        QCOMPARE(m_http->postJson(u"/auth/totp/verify"_s, {{u"code"_s, u"12345"_s}}, token).status, 400);

        // Gets the valid code straight from the service for this user.
        const QString code = m_harness.service().currentTotpCode(user.id);
        QCOMPARE(m_http->postJson(u"/auth/totp/verify"_s, {{u"code"_s, code}}, token).status, 200);
        QCOMPARE(m_http->get(u"/users/me"_s, token).json().value(u"totp_enabled"_s).toBool(), true);
        // Once verified, a sign-in without a code is refused again with the "code required"
        // detail.
        QVERIFY(login(user).json().value(u"detail"_s).toString().contains(u"TOTP код требуется"_s));

        QCOMPARE(m_http->postJson(u"/auth/totp/disable"_s, {}, token).status, 200);
        QCOMPARE(login(user).status, 200);
    }

    void expiredAccessTokenAndRotation()
    {
        const auto user = m_harness.createUser();
        // A lifetime of -1 s makes the access token already expired when it is issued, so
        // /users/me answers 401.
        m_harness.setAccessTokenLifetime(-1); // born expired
        const QJsonObject first = login(user).json();
        QCOMPARE(m_http->get(u"/users/me"_s, first.value(u"access_token"_s).toString()).status, 401);

        m_harness.setAccessTokenLifetime(600);
        // The refresh token from the expired login still works once and returns a new access token
        // plus a different refresh token.
        const auto refreshed = m_http->postJson(u"/auth/refresh"_s, {{u"refresh_token"_s, first.value(u"refresh_token"_s)}});
        QCOMPARE(refreshed.status, 200);
        const QString access = refreshed.json().value(u"access_token"_s).toString();
        const QString rotated = refreshed.json().value(u"refresh_token"_s).toString();
        QVERIFY(rotated != first.value(u"refresh_token"_s).toString());
        QCOMPARE(m_http->get(u"/users/me"_s, access).status, 200);

        // A used refresh token is dead; the rotated one still works, once.
        QCOMPARE(m_http->postJson(u"/auth/refresh"_s, {{u"refresh_token"_s, first.value(u"refresh_token"_s)}}).status, 401);
        QCOMPARE(m_http->postJson(u"/auth/refresh"_s, {{u"refresh_token"_s, rotated}}).status, 200);
        QCOMPARE(m_http->postJson(u"/auth/refresh"_s, {{u"refresh_token"_s, rotated}}).status, 401);
        // A null refresh token is refused like a used one.
        QCOMPARE(m_http->postJson(u"/auth/refresh"_s, {{u"refresh_token"_s, QJsonValue::Null}}).status, 401);
    }

    void tokenChecks_data()
    {
        QTest::addColumn<QString>("authorization");
        QTest::newRow("none") << QString();
        // The rows are: no header at all, a three-part token that is not valid, a non-Bearer
        // scheme, and a forged token built below.
        QTest::newRow("garbage") << u"Bearer abc.def.ghi"_s;
        QTest::newRow("not bearer") << u"Basic dXNlcjpwdw=="_s;
        QTest::newRow("tampered") << u"tampered"_s;
    }
    void tokenChecks()
    {
        QFETCH(QString, authorization);
        const auto user = m_harness.createUser();
        QString header = authorization;
        if (authorization == u"tampered") {
            // Same header and signature, payload naming another user.
            const QString token = m_harness.signIn(user).accessToken;
            // Decodes the payload, swaps "user_id":<id> for "user_id":1, and re-encodes it as
            // base64url without padding. The original header and signature are kept, so the
            // signature no longer matches the payload.
            const QByteArray payload = QByteArray::fromBase64(token.section(u'.', 1, 1).toLatin1(), QByteArray::Base64UrlEncoding)
                                           .replace(QByteArray("\"user_id\":" + QByteArray::number(user.id)), "\"user_id\":1");
            header = u"Bearer "_s + token.section(u'.', 0, 0) + u'.'
                + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                + u'.' + token.section(u'.', 2, 2);
        }
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!header.isEmpty())
            headers.append({"Authorization", header.toLatin1()});
        // Every row must get 401 on each of these paths, including the admin one.
        for (const QString &path : {u"/users/me"_s, u"/users/chats"_s, u"/auth/sessions"_s, u"/messages/history/2"_s,
                                    u"/admin/users"_s}) {
            const auto reply = m_http->send("GET", path, {}, {}, headers);
            QVERIFY2(reply.status == 401, qPrintable(path));
        }
    }

    void openPathsNeedNoToken()
    {
        const auto user = m_harness.createUser({.withKeys = true});
        // Looking up a user by username needs no token and returns the id and public key. An
        // unknown name gives 404.
        const auto byName = m_http->get(u"/users/by-username/"_s + user.username);
        QCOMPARE(byName.status, 200);
        QCOMPARE(byName.json().value(u"id"_s).toInt(), user.id);
        QCOMPARE(byName.json().value(u"public_key"_s).toString(), user.publicKey);
        QCOMPARE(m_http->get(u"/users/by-username/nobody-here"_s).status, 404);
        const auto update = m_http->get(u"/check-update?platform=windows"_s);
        QCOMPARE(update.status, 200);
        QVERIFY(update.json().value(u"latest_version"_s).isString());
        QVERIFY(update.json().contains(u"download_url"_s));
    }

    void adminOnlyForUserOne()
    {
        const auto admin = m_harness.createUser({.username = u"admin"_s, .admin = true});
        // The test needs the admin account to be id 1. A plain user's token gets 403 on the admin
        // list and on broadcast.
        QCOMPARE(admin.id, 1);
        const auto user = m_harness.createUser();
        const QString userToken = m_harness.signIn(user).accessToken;
        QCOMPARE(m_http->get(u"/admin/users"_s, userToken).status, 403);
        QCOMPARE(m_http->postJson(u"/admin/broadcast"_s, {{u"content"_s, u"x"_s}}, userToken).status, 403);
        QCOMPARE(m_http->get(u"/admin/users"_s, m_harness.signIn(admin).accessToken).status, 200);
    }

    void sessionsEndAndLogout()
    {
        const auto user = m_harness.createUser();
        const auto a = login(user, {}, "Desk");
        const auto b = login(user, {}, "Phone");
        const auto c = login(user, {}, "Tablet");
        const QString tokenA = a.json().value(u"access_token"_s).toString();
        const QString tokenB = b.json().value(u"access_token"_s).toString();
        const QString tokenC = c.json().value(u"access_token"_s).toString();

        const auto list = m_http->get(u"/auth/sessions"_s, tokenA).array();
        QCOMPARE(list.size(), 3);
        // Picks the Phone session's id out of the list, so it can be deleted from session A.
        qint64 idB = 0;
        for (const auto &v : list) {
            if (v.toObject().value(u"device_name"_s).toString() == u"Phone")
                idB = qint64(v.toObject().value(u"id"_s).toDouble());
        }
        QVERIFY(idB > 0);
        // Deleting B's session makes both its access token and its refresh token fail.
        QCOMPARE(m_http->del(u"/auth/sessions/"_s + QString::number(idB), tokenA).status, 200);
        QCOMPARE(m_http->get(u"/users/me"_s, tokenB).status, 401);
        QCOMPARE(m_http->postJson(u"/auth/refresh"_s, {{u"refresh_token"_s, b.json().value(u"refresh_token"_s)}}).status, 401);
        // Someone else's session id is not found.
        const auto other = m_harness.createUser();
        // A session that belongs to another user answers 404, the same as one that does not exist.
        QCOMPARE(m_http->del(u"/auth/sessions/"_s + QString::number(m_harness.signIn(other).sessionId), tokenA).status, 404);

        // clear-others ends every session except the caller's, so C's token fails and only A's
        // session is left.
        QCOMPARE(m_http->del(u"/auth/sessions/clear-others"_s, tokenA).status, 200);
        QCOMPARE(m_http->get(u"/users/me"_s, tokenC).status, 401);
        QCOMPARE(m_http->get(u"/auth/sessions"_s, tokenA).array().size(), 1);

        // Logging out ends the current session, so A's own token is refused afterwards.
        QCOMPARE(m_http->postJson(u"/auth/logout"_s, {}, tokenA).status, 200);
        QCOMPARE(m_http->get(u"/users/me"_s, tokenA).status, 401);
    }

    void setupAccountAndProfile()
    {
        const auto user = m_harness.createUser();
        const QString token = m_harness.signIn(user).accessToken;
        // first_name alone is refused with 422, while the full set of fields below is accepted and
        // stored.
        QCOMPARE(m_http->postJson(u"/auth/setup-account"_s, {{u"first_name"_s, u"Ян"_s}}, token).status, 422);
        const auto keys = ServiceHarness::generateKeyPair();
        QCOMPARE(m_http->postJson(u"/auth/setup-account"_s,
                                  {{u"first_name"_s, u"Ян"_s}, {u"last_name"_s, u"Ку"_s}, {u"public_key"_s, keys.publicKey},
                                   {u"encrypted_private_key"_s, u"backup-text"_s}}, token).status, 200);
        auto me = m_http->get(u"/users/me"_s, token).json();
        QCOMPARE(me.value(u"public_key"_s).toString(), keys.publicKey);
        QCOMPARE(me.value(u"encrypted_private_key"_s).toString(), u"backup-text"_s);
        QCOMPARE(me.value(u"first_name"_s).toString(), u"Ян"_s);

        // An empty username leaves the old one in place, and " Ян" is stored with its leading
        // space. null is accepted for phone and about.
        const auto put = m_http->putJson(u"/users/me"_s,
                                         {{u"username"_s, u""_s}, {u"first_name"_s, u" Ян"_s}, {u"last_name"_s, u"Ку"_s},
                                          {u"phone"_s, QJsonValue::Null}, {u"email"_s, u"jan@example.test"_s},
                                          {u"about"_s, QJsonValue::Null}}, token);
        QCOMPARE(put.status, 200);
        me = m_http->get(u"/users/me"_s, token).json();
        QCOMPARE(me.value(u"username"_s).toString(), user.username);
        QCOMPARE(me.value(u"first_name"_s).toString(), u" Ян"_s);
        QCOMPARE(me.value(u"email"_s).toString(), u"jan@example.test"_s);

        const auto taken = m_harness.createUser();
        // Taking another user's username is refused with 400 and a string detail.
        const auto clash = m_http->putJson(u"/users/me"_s, {{u"username"_s, taken.username}}, token);
        QCOMPARE(clash.status, 400);
        QVERIFY(clash.json().value(u"detail"_s).isString());

        // A wrong current password gives 400. After the change, signing in with the new password
        // succeeds.
        QCOMPARE(m_http->putJson(u"/users/me/password"_s, {{u"current_password"_s, u"wrong"_s}, {u"new_password"_s, u"n3w-pass"_s}}, token).status, 400);
        QCOMPARE(m_http->putJson(u"/users/me/password"_s, {{u"current_password"_s, user.password}, {u"new_password"_s, u"n3w-pass"_s}}, token).status, 200);
        QCOMPARE(m_http->postJson(u"/auth/login"_s, {{u"username"_s, user.username}, {u"password"_s, u"n3w-pass"_s}}).status, 200);

        QCOMPARE(m_http->putJson(u"/users/me/encryption-key"_s, {{u"encrypted_private_key"_s, u"backup-2"_s}}, token).status, 200);
        QCOMPARE(m_http->get(u"/users/me"_s, token).json().value(u"encrypted_private_key"_s).toString(), u"backup-2"_s);

        // Hides email and last-online and shows the rest. Another user's view of this profile then
        // has email null but still shows the username.
        const auto privacy = m_http->putJson(u"/users/me/privacy"_s,
                                             {{u"show_email"_s, false}, {u"show_phone"_s, true}, {u"show_avatar"_s, true},
                                              {u"show_about"_s, true}, {u"show_last_online"_s, false}}, token);
        QCOMPARE(privacy.status, 200);
        const auto read = m_http->get(u"/users/me/privacy"_s, token).json();
        QCOMPARE(read.value(u"show_email"_s).toBool(), false);
        QCOMPARE(read.value(u"show_last_online"_s).toBool(), false);
        QCOMPARE(read.value(u"show_avatar"_s).toBool(), true);
        // Another user no longer sees the hidden e-mail.
        const QString otherToken = m_harness.signIn(taken).accessToken;
        const auto seen = m_http->get(u"/users/"_s + QString::number(user.id), otherToken).json();
        QVERIFY(seen.value(u"email"_s).isNull());
        QCOMPARE(seen.value(u"username"_s).toString(), user.username);
    }
};

QTEST_GUILESS_MAIN(TestDevServiceAuth)
#include "tst_devservice_auth.moc"

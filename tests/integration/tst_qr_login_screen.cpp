/*
 * Drives the QR sign-in screen state against a locally started service, with the test acting as
 * the phone that approves the screen's room. Each test gets a fresh signed-out device and a fresh
 * screen state that uses that device's auth provider, so tokens and keys can be checked in the
 * device's storage afterwards. openScreen starts a session and waits until the service holds one
 * socket for the room. approve seals a user's private key for the screen's temporary public key
 * and posts it with a separate phone session's token. Results are read from replaceAllRequested,
 * errorMessage, the device storage and the service's socket and session counts.
 */
#include "await_task.h"
#include "qr_reader.h"
#include "service_harness.h"
#include "service_test_client.h"
#include "signed_out_device.h"

#include "core/app_error.h"
#include "core/storage_keys.h"
#include "domain/services/crypto_primitives.h"
#include "presentation/screens/qr_login_screen.h"
#include "presentation/widgets/qr_code_item.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace CryptoPrimitives;

// The QR sign-in screen's state against the local service; the test plays the phone.
class TstQrLoginScreen : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and kept for the whole run; init clears its faults and recorded
    // requests between tests.
    ServiceHarness m_harness;
    // Made only after the harness has started, because it needs the service's base URL.
    std::unique_ptr<TestHttp> m_http;
    // Recreated in init and dropped in cleanup, so no stored value carries over from one test to
    // the next.
    std::unique_ptr<SignedOutDevice> m_device;
    std::unique_ptr<QrLoginScreenState> m_state;

    // Empty while the screen has no room yet, which makes roomSockets look up an empty id.
    QString room() const { return m_state->roomId().value_or(QString()); }
    int roomSockets(const QString &roomId) { return m_harness.service().qrSocketCount(roomId); }

    // An open screen whose room socket the service holds.
    void openScreen()
    {
        // The awaited task can finish before the service counts the socket, so the room socket is
        // polled for below rather than assumed.
        awaitTask(m_state->startSession());
        QVERIFY(m_state->roomId());
        QVERIFY(ServiceHarness::waitUntil([&] { return roomSockets(room()) == 1; }));
    }

    // What the phone sends: the account key sealed for the screen's temporary key.
    QJsonObject sealedKey(const ServiceHarness::TestUser &user) const
    {
        // A new phone key pair on each call; its public key is sent beside the payload so the
        // screen can derive the same X25519 secret from its temporary private key.
        const ServiceHarness::KeyPair phone = ServiceHarness::generateKeyPair();
        const QByteArray secret = x25519(decodeKey(phone.privateKey), m_state->tempKeyPair()->publicKey);
        // The first 12 random bytes are the nonce; encrypt fills the remaining 48 at offsets 12
        // and 28, which fits a 32-byte private key and a 16-byte GCM tag.
        QByteArray payload = randomBytes(12) + QByteArray(48, '\0');
        AesGcm(secret).encrypt(payload.first(12), decodeKey(user.privateKey), payload.data() + 28,
                               payload.data() + 12);
        return {{u"phone_temp_pub"_s, phone.publicKey}, {u"enc_private_key_payload"_s, encodeBase64(payload)}};
    }

    // Returns only the HTTP status of the approval; callers expect 200.
    int approve(const ServiceHarness::TestUser &user)
    {
        QJsonObject body = sealedKey(user);
        // The room id ties this approval to the open screen's socket.
        body.insert(u"room_id"_s, room());
        // The phone is its own session of the same user; the overlap test later checks that this
        // session outlives the device's sign-in.
        const QString phoneToken = m_harness.signIn(user, u"Телефон"_s).accessToken;
        return m_http->postJson(u"/devservice/qr/approve"_s, body, phoneToken).status;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        m_http = std::make_unique<TestHttp>(m_harness.baseUrl());
    }

    void init()
    {
        // Leftover faults or recorded requests would upset the request counts and fault rows of
        // the next test.
        m_harness.service().clearFaults();
        m_harness.clearRecords();
        m_device = std::make_unique<SignedOutDevice>();
        m_state = std::make_unique<QrLoginScreenState>();
        // Short, so reconnects after a dropped socket happen within the waits below; one test
        // raises it to keep a reconnect pending.
        m_state->reconnectDelay = 10ms;
        m_state->setAuthProvider(m_device->auth.get());
    }

    void cleanup()
    {
        // The state goes first because it was handed a raw pointer to the auth provider that the
        // device owns.
        m_state.reset();
        m_device.reset();
    }

    void qrText_data()
    {
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("noDevice");
        QTest::addColumn<QString>("expected");
        // The same fixed room id is passed to qrTextFor in qrText, so the expected strings can be
        // written out in full.
        const QString room = u"00ff10a0b1c2d3e4f5a6b7c8d9e0f1a2"_s;
        const QString head = u"zanthorvale:qr_login?room_id="_s + room;
        // Base64 marks are percent-encoded: "ab+/cd==" becomes ab%2B%2Fcd%3D%3D.
        QTest::newRow("plus slash equals") << u"ab+/cd=="_s << u"pc"_s << false
                                           << head + u"&public_key=ab%2B%2Fcd%3D%3D&device_name=pc"_s;
        // A space becomes %20, not '+'.
        QTest::newRow("space") << u"AAAA"_s << u"My desk"_s << false
                               << head + u"&public_key=AAAA&device_name=My%20desk"_s;
        // Non-ASCII names are encoded as their UTF-8 bytes.
        QTest::newRow("cyrillic") << u"AAAA"_s << u"Мой ПК"_s << false
                                  << head + u"&public_key=AAAA&device_name=%D0%9C%D0%BE%D0%B9%20%D0%9F%D0%9A"_s;
        // These marks pass through unencoded, a wider set than QUrl::toPercentEncoding leaves by
        // default.
        QTest::newRow("kept marks") << u"AAAA"_s << u"a-b_c.d!e~f*g'h(i)"_s << false
                                    << head + u"&public_key=AAAA&device_name=a-b_c.d!e~f*g'h(i)"_s;
        // A missing name (nullopt) is replaced by a default name, whose encoded form is expected
        // here.
        QTest::newRow("no device name")
            << u"AAAA"_s << QString() << true
            << head + u"&public_key=AAAA&device_name=%D0%9D%D0%BE%D0%B2%D0%BE%D0%B5%20%D1%83%D1%81%D1%82%D1%80%D0%BE%D0%B9%D1%81%D1%82%D0%B2%D0%BE"_s;
        const QString realKey = ServiceHarness::generateKeyPair().publicKey;
        // QUrl::toPercentEncoding gives the right expectation here because a base64 key holds only
        // letters, digits, '+', '/' and '='.
        QTest::newRow("a real key") << realKey << u"Рабочий ПК"_s << false
                                    << head + u"&public_key="_s
                                           + QString::fromLatin1(QUrl::toPercentEncoding(realKey))
                                           + u"&device_name=%D0%A0%D0%B0%D0%B1%D0%BE%D1%87%D0%B8%D0%B9%20%D0%9F%D0%9A"_s;
    }
    void qrText()
    {
        QFETCH(QString, publicKey);
        QFETCH(QString, device);
        QFETCH(bool, noDevice);
        QFETCH(QString, expected);
        // noDevice chooses nullopt over an empty string, because an empty QString cannot tell an
        // absent name from an empty one.
        const QString text = QrLoginScreenState::qrTextFor(u"00ff10a0b1c2d3e4f5a6b7c8d9e0f1a2"_s, publicKey,
                                                           noDevice ? std::nullopt : std::optional(device));
        QCOMPARE(text, expected);
        // The picture carries exactly that text.
        const QImage picture = renderQrCode(text, 260, 10);
        // The picture is 260 by 260 pixels whatever the text's length.
        QCOMPARE(picture.size(), QSize(260, 260));
        QCOMPARE(picture.pixelColor(3, 3), QColor(Qt::white)); // quiet border
        // Decoding must find exactly one code, and its text must equal the URL.
        QCOMPARE(decodeQr(picture), QStringList{text});
    }

    void roomIdsAreFresh32LowerHex()
    {
        // 32 lowercase hex digits carry 128 bits.
        const QRegularExpression form(u"^[0-9a-f]{32}$"_s);
        QSet<QString> seen;
        for (int i = 0; i < 50; ++i) {
            const QString id = QrLoginScreenState::newRoomId();
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        // Fifty ids from fifty draws; any repeat would make the set smaller.
        QCOMPARE(seen.size(), 50);
    }

    void sessionStartShowsTheCode()
    {
        // Loading holds from construction until the session has started.
        QVERIFY(m_state->isLoading());
        openScreen();
        QVERIFY(!m_state->isLoading());
        QCOMPARE(m_state->errorMessage(), std::nullopt);
        // The raw X25519 public key is 32 bytes; the QR carries its base64 form.
        QCOMPARE(m_state->tempKeyPair()->publicKey.size(), 32);
        QVERIFY(!m_state->deviceName()->isEmpty());
        QCOMPARE(m_state->qrText(), QrLoginScreenState::qrTextFor(room(), m_state->tempKeyPair()->publicKeyBase64(),
                                                                  m_state->deviceName()));
        // The room socket sent no token.
        QVERIFY(m_harness.requests().isEmpty() || !m_harness.requests().last().target.contains("token"));
    }

    void approvalSignsIn()
    {
        // withKeys gives the user a private key for the phone to seal.
        const auto user = m_harness.createUser({.withKeys = true});
        openScreen();
        // The spy is made before approval so the routing signal cannot be missed.
        QSignalSpy routed(m_state.get(), &QrLoginScreenState::replaceAllRequested);
        QCOMPARE(approve(user), 200);
        QVERIFY(routed.wait(10000));
        QCOMPARE(routed.first().first().toString(), u"/contacts"_s);
        // The key opened from the payload is stored on the device exactly as the user's own.
        QCOMPARE(m_device->stored(StorageKeys::privateKey), user.privateKey);
        QCOMPARE(m_device->stored(StorageKeys::userId), QString::number(user.id));
        QVERIFY(!m_device->stored(StorageKeys::accessToken).isEmpty());
        QVERIFY(!m_device->stored(StorageKeys::refreshToken).isEmpty());
        // The user's real-time sockets open after the sign-in.
        QVERIFY(m_harness.waitForSockets(user.id)); // real-time started
        // A successful sign-in closes the room socket.
        QVERIFY(ServiceHarness::waitUntil([&] { return roomSockets(room()) == 0; }));
        QCOMPARE(m_state->errorMessage(), std::nullopt);
    }

    // The user leaves the screen while the approved sign-in checks the account: the device does
    // not stay signed in behind the sign-in screen, and the service ends that session.
    void aScreenClosedDuringTheSignInUndoesIt()
    {
        const auto user = m_harness.createUser({.withKeys = true});
        openScreen();
        // Holding the account check stops the sign-in after its tokens are stored, which leaves
        // something to undo.
        m_harness.holdAnswers(u"/users/me"_s);
        QCOMPARE(approve(user), 200);
        QVERIFY(m_harness.waitForHeld(u"/users/me"_s));
        QVERIFY(!m_device->stored(StorageKeys::accessToken).isEmpty());
        m_state.reset();
        // Cleared so that waitForRequest can only match a logout sent after the screen is gone.
        m_harness.clearRecords();
        m_harness.releaseAnswers(u"/users/me"_s);
        QVERIFY(m_harness.waitForRequest(u"POST"_s, u"/auth/logout"_s));
        QVERIFY(ServiceHarness::waitUntil([&] { return !m_device->auth->isLoading(); }));
        // The whole storage is empty, not just the token keys.
        QCOMPARE(m_device->storage->values, (QMap<QString, QString>{}));
        QCOMPARE(m_device->auth->userId(), std::nullopt);
        QCOMPARE(m_harness.service().openSocketCount(user.id), 0);
    }

    void aRepeatedFrameSignsInOnce()
    {
        const auto user = m_harness.createUser({.withKeys = true});
        openScreen();
        // The qr_authorized frame is built by hand with a session of its own, so the same frame
        // can be sent twice.
        const devservice::IssuedSession session = m_harness.signIn(user, u"Вход по QR-коду"_s);
        QJsonObject frame = sealedKey(user);
        frame.insert(u"type"_s, u"qr_authorized"_s);
        frame.insert(u"access_token"_s, session.accessToken);
        frame.insert(u"refresh_token"_s, session.refreshToken);
        frame.insert(u"user_id"_s, user.id);
        const QString text = QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
        QSignalSpy routed(m_state.get(), &QrLoginScreenState::replaceAllRequested);
        m_harness.clearRecords();
        m_harness.service().sendQrFrame(room(), text);
        // The duplicate must neither route again nor check the account again.
        m_harness.service().sendQrFrame(room(), text);
        QVERIFY(routed.wait(10000));
        QVERIFY(m_harness.waitForSockets(user.id));
        QCOMPARE(routed.size(), 1);
        // A single account check shows the second frame never started a sign-in.
        QCOMPARE(m_harness.requests(u"GET"_s, u"/users/me"_s).size(), 1); // one account check
    }

    void otherFramesAreIgnored_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        // An empty error column means the frame is dropped silently.
        QTest::newRow("another type") << uR"({"type":"ping"})"_s << QString();
        QTest::newRow("no JSON object") << u"[1,2]"_s << u"Не удалось завершить авторизацию: Exception: "_s;
        // The payload field is missing.
        QTest::newRow("missing field")
            << uR"({"type":"qr_authorized","access_token":"a","refresh_token":"b","user_id":1,"phone_temp_pub":"c"})"_s
            << u"Не удалось завершить авторизацию: Exception: "_s;
        // The payload is present but cannot be opened.
        QTest::newRow("bad payload")
            << uR"({"type":"qr_authorized","access_token":"a","refresh_token":"b","user_id":1,"phone_temp_pub":"c","enc_private_key_payload":"d"})"_s
            << u"Не удалось завершить авторизацию: Exception: "_s;
    }
    void otherFramesAreIgnored()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        openScreen();
        QSignalSpy changed(m_state.get(), &QrLoginScreenState::changed);
        m_harness.service().sendQrFrame(room(), text);
        // The marker comes after the frame under test on the same socket.
        m_harness.service().sendQrFrame(room(), uR"({"type":"marker"})"_s);
        if (error.isEmpty()) {
            // Frames are handled in order; the marker shows the first one has been seen.
            QTest::qWait(0);
            QVERIFY(ServiceHarness::waitUntil([&] { return roomSockets(room()) == 1; }));
            QCOMPARE(m_state->errorMessage(), std::nullopt);
        } else {
            QVERIFY(changed.wait(10000));
            QVERIFY2(m_state->errorMessage()->startsWith(error), qPrintable(*m_state->errorMessage()));
        }
        // In either case the room socket stays open and nothing is stored.
        QVERIFY(m_state->hasChannel()); // still listening
        QVERIFY(m_device->stored(StorageKeys::accessToken).isEmpty());
    }

    // A room socket lost in any way (dropped by the service; taken and never answered; open but
    // silent, pings included) shows why and is opened again for the same room and code, which
    // still signs in. The text stays after the new socket works.
    void aLostSocketReconnectsToTheSameRoom_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason"); // empty: the transport's own text
        QTest::newRow("dropped") << u"dropped"_s << QString();
        QTest::newRow("never answered") << u"unanswered"_s << u"Превышено время ожидания"_s;
        QTest::newRow("stops answering") << u"frozen"_s << u"Сервер не отвечает"_s;
    }
    void aLostSocketReconnectsToTheSameRoom()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        // With these limits an unanswered open fails after 200 ms and a silent socket after a
        // missed pong, both well within the 5000 ms wait.
        m_state->openLimit = 200ms;
        m_state->pingInterval = 100ms;
        m_state->pongTimeout = 200ms;
        if (fault == u"unanswered"_s) {
            // The service takes the upgrade but never answers it, so the socket count is never
            // waited for.
            m_harness.service().setUnansweredUpgrades(true);
            awaitTask(m_state->startSession());
        } else {
            openScreen();
            // 500 ms covers several answered pings, showing that normal pings raise no error.
            QTest::qWait(500); // pings answered: nothing is shown
            QVERIFY(!m_state->errorMessage());
        }
        const QString before = room();
        const QString qr = m_state->qrText();
        if (fault == u"dropped"_s)
            m_harness.service().dropQrSockets(before);
        if (fault == u"frozen"_s)
            m_harness.service().freezeQrSockets(before);
        QVERIFY(ServiceHarness::waitUntil([&] { return m_state->errorMessage().has_value(); }, 5000));
        const QString shown = *m_state->errorMessage();
        if (reason.isEmpty()) {
            QVERIFY(shown.startsWith(u"Сбой подключения: Exception: "_s));
            QVERIFY(shown.endsWith(u". Переподключение..."_s));
        } else {
            QCOMPARE(shown, u"Сбой подключения: Exception: "_s + reason + u". Переподключение..."_s);
        }
        // Lifted for every row so the reconnect can succeed.
        m_harness.service().setUnansweredUpgrades(false);
        QVERIFY(ServiceHarness::waitUntil([&] { return roomSockets(before) == 1 && m_state->hasChannel(); }));
        // The same room and QR text, so a phone that scanned the old code still reaches the
        // screen.
        QCOMPARE(room(), before);
        QCOMPARE(m_state->qrText(), qr);
        // The reason stays shown after the new socket works.
        QVERIFY(m_state->errorMessage().has_value());
        const auto user = m_harness.createUser({.withKeys = true});
        QSignalSpy routed(m_state.get(), &QrLoginScreenState::replaceAllRequested);
        QCOMPARE(approve(user), 200);
        QVERIFY(routed.wait(10000));
    }

    // A password sign-in and a QR sign-in of other accounts overlap: the first to have its
    // tokens holds the device, and the other stores nothing and ends its session at the service.
    void overlappingSignInsKeepTheFirst_data()
    {
        QTest::addColumn<bool>("qrFirst");
        QTest::newRow("QR approval while the password is checked") << true;
        QTest::newRow("password answer while the QR account is checked") << false;
    }
    void overlappingSignInsKeepTheFirst()
    {
        QFETCH(bool, qrFirst);
        const auto byQr = m_harness.createUser({.withKeys = true});
        const auto byPassword = m_harness.createUser({.withKeys = true});
        openScreen();
        // With qrFirst the password login's answer is held, so the QR approval gets its tokens
        // first; otherwise account checks are held while the password login is in flight.
        const QString held = qrFirst ? u"/auth/login"_s : u"/users/me"_s;
        m_harness.holdAnswers(held);
        QString passwordError;
        // AppError is caught so the refusal text can be compared with signInHeldText.
        auto signIn = [&]() -> QCoro::Task<void> {
            try {
                co_await m_device->auth->login(byPassword.username, byPassword.password);
            } catch (const AppError &e) {
                passwordError = e.message();
            }
        };
        // Started without awaiting; it runs until it blocks on the held answer.
        QCoro::Task<void> password = signIn();
        QVERIFY(m_harness.waitForHeld(held));
        QSignalSpy routed(m_state.get(), &QrLoginScreenState::replaceAllRequested);
        QCOMPARE(approve(byQr), 200);
        if (qrFirst) {
            QVERIFY(routed.wait(10000));
        } else {
            QVERIFY(ServiceHarness::waitUntil([&] { return m_state->errorMessage().has_value(); }));
            QVERIFY2(m_state->errorMessage()->endsWith(AuthProvider::signInHeldText()),
                     qPrintable(*m_state->errorMessage()));
        }
        m_harness.releaseAnswers(held);
        awaitTask(std::move(password), 20000);
        QVERIFY(ServiceHarness::waitUntil([&] { return !m_device->auth->isLoading(); }));

        const auto &holder = qrFirst ? byQr : byPassword;
        const auto &other = qrFirst ? byPassword : byQr;
        // Only the password login that was overtaken fails, and with the held-sign-in text.
        QCOMPARE(passwordError, qrFirst ? AuthProvider::signInHeldText() : QString());
        QCOMPARE(routed.size(), qrFirst ? 1 : 0);
        QCOMPARE(m_device->stored(StorageKeys::userId), QString::number(holder.id));
        // Only the QR sign-in stores a private key.
        QCOMPARE(m_device->stored(StorageKeys::privateKey), qrFirst ? byQr.privateKey : QString());
        QCOMPARE(m_device->auth->userId(), std::optional<qint64>(holder.id));
        QCOMPARE(m_device->auth->username(), std::optional(holder.username));
        // The stored tokens are the holder's own.
        const QString token = m_device->stored(StorageKeys::accessToken);
        // The service confirms the stored token belongs to the holder.
        QCOMPARE(m_http->get(u"/users/me"_s, token).json().value(u"id"_s).toInt(), holder.id);
        // The phone keeps its session; the overtaken sign-in's own is ended.
        const qsizetype otherLeft = qrFirst ? 0 : 1;
        QVERIFY(ServiceHarness::waitUntil([&] { return m_harness.service().sessionIds(other.id).size() == otherLeft; }));
    }

    void aClosedScreenLeavesNoSocket()
    {
        openScreen();
        const QString roomId = room();
        // Destroying the state must close its room socket.
        m_state.reset();
        QVERIFY(ServiceHarness::waitUntil([&] { return roomSockets(roomId) == 0; }));
    }

    void aClosedScreenWithAReconnectPendingLeavesNoSocket()
    {
        // A one-hour delay keeps the reconnect pending when the state is destroyed.
        m_state->reconnectDelay = 1h;
        openScreen();
        const QString roomId = room();
        m_harness.service().dropQrSockets(roomId);
        QVERIFY(ServiceHarness::waitUntil([&] { return m_state->errorMessage().has_value(); }));
        QVERIFY(!m_state->hasChannel());
        m_state.reset();
        // Checked at once: a pending reconnect must not open a socket after destruction.
        QCOMPARE(roomSockets(roomId), 0);
    }
};

// Runs the slots without a GUI application.
QTEST_GUILESS_MAIN(TstQrLoginScreen)
#include "tst_qr_login_screen.moc"

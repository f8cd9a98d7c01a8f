/*
 * Drives the sign-in, QR sign-in, account-setup and key-recovery views in a real QML window
 * against a local service harness. One test runs the whole QR flow: the desktop shows a room code,
 * the test plays the phone and posts an encrypted approval, and the navigator ends on the main
 * window alone. A data-driven test loads each screen in every theme and width and saves a
 * screenshot once it has settled. Every test also fails on any QML warning.
 */
#include "qml_window.h"
#include "service_harness.h"

#include "app/navigator.h"
#include "domain/services/crypto_primitives.h"
#include "platform/protected_storage.h"
#include "service_test_client.h"

#include <QCoro/QCoroTask>

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

// The sign-in, QR sign-in, account-setup and key-recovery views in a real window.
class TstSigninViews : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;

private slots:
    // Runs once before any test: the harness must be up for the QR flow, and an in-memory
    // protected storage is installed before any window loads, so the views never touch the
    // platform's store.
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        ProtectedStorage::setInstance(std::make_shared<MemoryProtectedStorage>());
    }

    // The phone approves the room shown: the main window becomes the only route.
    void qrApprovalLeavesOnlyTheMainWindow()
    {
        using namespace CryptoPrimitives;
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
        Navigator *nav = Navigator::instance();
        // Login sits under the QR page so the stack holds two routes; the final check that the
        // route list is exactly /contacts shows that approval replaces the whole stack rather than
        // pushing onto it.
        QVERIFY(nav->replaceAll(u"/login"_s, {}, Navigator::Immediate));
        QObject *page = nav->push(u"/qr-login"_s, {}, Navigator::Immediate);
        QVERIFY(page);
        QObject *state = page->findChild<QObject *>(u"qrState"_s);
        QVERIFY(state);
        QVERIFY(QTest::qWaitFor([&] { return page->findChild<QQuickItem *>(u"qrCode"_s)->isVisible(); }));
        const QString room = state->property("roomId").toString();
        QVERIFY(!room.isEmpty());
        // Waiting until the service counts exactly one socket in the room means the desktop is
        // listening before the approval is posted; otherwise the approval could arrive with nobody
        // to hear it.
        QVERIFY(ServiceHarness::waitUntil([&] { return m_harness.service().qrSocketCount(room) == 1; }));
        const QString qrText = page->findChild<QQuickItem *>(u"qrCode"_s)->property("text").toString();
        // The QR text is a URL whose query follows the first '?'; the desktop's public key is read
        // from it fully decoded.
        const QUrlQuery query(qrText.section(u'?', 1));
        const QByteArray desktopPublic = decodeKey(query.queryItemValue(u"public_key"_s, QUrl::FullyDecoded));

        const auto user = m_harness.createUser({.withKeys = true});
        const ServiceHarness::KeyPair phone = ServiceHarness::generateKeyPair();
        // The payload is 60 bytes: 12 random bytes used as the nonce, then regions at offsets 12
        // and 28 (16 and 32 bytes) that encrypt fills. The key is the x25519 secret of the phone's
        // private key and the desktop's public key, so the desktop can derive the same key from
        // phone_temp_pub.
        QByteArray payload = randomBytes(12) + QByteArray(48, '\0');
        AesGcm(x25519(decodeKey(phone.privateKey), desktopPublic))
            .encrypt(payload.first(12), decodeKey(user.privateKey), payload.data() + 28, payload.data() + 12);
        TestHttp http(m_harness.baseUrl());
        const QJsonObject approval{{u"room_id"_s, room},
                                   {u"phone_temp_pub"_s, phone.publicKey},
                                   {u"enc_private_key_payload"_s, encodeBase64(payload)}};
        QCOMPARE(http.postJson(u"/devservice/qr/approve"_s, approval, m_harness.signIn(user).accessToken).status, 200);
        QVERIFY(QTest::qWaitFor([&] { return nav->routeObserver()->routeNames() == QStringList{u"/contacts"_s}; },
                                10000));
        // Once signed in, the desktop leaves the room and its socket count falls back to zero.
        QVERIFY(ServiceHarness::waitUntil([&] { return m_harness.service().qrSocketCount(room) == 0; }));
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Four screens, each light and dark, narrow and wide, give 16 rows named by the route name and
    // the look's suffix.
    void screens_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ready"); // an item that shows once the view has settled
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        const QList<std::array<QString, 3>> screens{
            {u"LoginScreen.qml"_s, u"login"_s, u"submitButton"_s},
            {u"QrLoginScreen.qml"_s, u"qr-login"_s, u"qrCode"_s},
            {u"AccountSetupScreen.qml"_s, u"account-setup"_s, u"createButton"_s},
            {u"KeyRecoveryScreen.qml"_s, u"key-recovery"_s, u"restoreButton"_s},
        };
        for (const auto &screen : screens) {
            for (const bool dark : {false, true}) {
                for (const bool wide : {false, true}) {
                    const Look look{dark, wide ? Width::wide : Width::narrow};
                    QTest::addRow("%s-%s", qPrintable(screen[1]), qPrintable(look.suffix()))
                        << screen[0] << screen[1] << screen[2] << dark << wide;
                }
            }
        }
    }
    void screens()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, ready);
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        const Look look{dark, wide ? Width::wide : Width::narrow};
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/"_s + file), look));
        QVERIFY(w.waitForReady());
        QQuickItem *item = w.find<QQuickItem>(ready);
        QVERIFY(item);
        QVERIFY(QTest::qWaitFor([item] { return item->isVisible(); }));
        // The header's entrance is over.
        if (QQuickItem *header = w.find<QQuickItem>(u"entranceHeader"_s))
            QVERIFY(QTest::qWaitFor([header] { return header->opacity() == 1.0; }));
        QVERIFY(!w.screenshot(name, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

QTEST_MAIN(TstSigninViews)
#include "tst_signin_views.moc"

/*
 * Drives the password sign-in screen's state against the local service, from a device with nothing
 * signed in. init builds a fresh SignedOutDevice and LoginScreenState for every test and points
 * the state at the device's auth provider. submit() runs one submission to its end and returns the
 * route the screen asked for. The tests cover form checks, what goes on the wire, how refusals are
 * shown, the TOTP step, routing by key state, taps repeated during a sign-in, and a screen
 * destroyed mid-request. The harness's faults, holds and delays shape each answer, and its request
 * records show what was sent.
 */
#include "await_task.h"
#include "service_harness.h"
#include "signed_out_device.h"

#include "core/storage_keys.h"
#include "presentation/screens/login_screen.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The password sign-in screen's state against the local service.
class TstLoginScreen : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    std::unique_ptr<SignedOutDevice> m_device;
    std::unique_ptr<LoginScreenState> m_state;

    // Counts only requests recorded since init cleared the harness's records.
    int loginRequests() const { return int(m_harness.requests(u"POST"_s, u"/auth/login"_s).size()); }

    // Submits and answers the route the screen asked for, empty when it stayed.
    QString submit()
    {
        // The spy exists before the submission starts, so it catches a replaceRequested emitted at
        // any point during runSubmit. The first argument of the first emission is the route.
        QSignalSpy replaced(m_state.get(), &LoginScreenState::replaceRequested);
        awaitTask(m_state->runSubmit());
        return replaced.isEmpty() ? QString() : replaced.first().first().toString();
    }

private slots:
    void initTestCase() { QVERIFY(m_harness.start()); }

    void init()
    {
        m_harness.service().clearFaults();
        m_harness.clearRecords();
        m_device = std::make_unique<SignedOutDevice>();
        m_state = std::make_unique<LoginScreenState>();
        // A 1 ms delay keeps the tests fast; repeatedTapsSignInOnce raises it to widen the window
        // before the form is checked.
        m_state->submitDelay = 1ms;
        m_state->setAuthProvider(m_device->auth.get());
    }

    void cleanup()
    {
        // The state goes first because it was handed the device's auth provider, and that provider
        // goes away with the device.
        m_state.reset();
        m_device.reset();
    }

    void formRules_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("loginError");
        QTest::addColumn<QString>("passwordError");
        QTest::newRow("both empty") << QString() << QString() << u"Введите логин"_s << u"Минимум 6 символов"_s;
        QTest::newRow("five characters") << u"anna"_s << u"12345"_s << QString() << u"Минимум 6 символов"_s;
        QTest::newRow("no login") << QString() << u"123456"_s << u"Введите логин"_s << QString();
        // Six spaces pass the length check: the password is not trimmed when it is validated.
        QTest::newRow("six spaces pass") << u"anna"_s << u"      "_s << QString() << QString();
        // A single space counts as a login, so the login field is not trimmed when it is validated
        // either.
        QTest::newRow("a space is a login") << u" "_s << u"secret1"_s << QString() << QString();
    }
    void formRules()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, loginError);
        QFETCH(QString, passwordError);
        m_state->setLogin(login);
        m_state->setPassword(password);
        // validate() succeeds exactly when the row expects neither error message.
        QCOMPARE(m_state->validate(), loginError.isEmpty() && passwordError.isEmpty());
        QCOMPARE(m_state->loginError(), loginError);
        QCOMPARE(m_state->passwordError(), passwordError);
        QCOMPARE(m_state->totpError(), QString()); // the code field is hidden
    }

    void anInvalidFormSendsNothing()
    {
        m_state->setLogin(u"anna"_s);
        m_state->setPassword(u"12345"_s);
        QCOMPARE(submit(), QString());
        // Validation fails locally, so nothing reaches /auth/login and the screen asks for no
        // route.
        QCOMPARE(loginRequests(), 0);
        QCOMPARE(m_state->passwordError(), u"Минимум 6 символов"_s);
    }

    void valuesAreTrimmedOnlyWhenSent()
    {
        m_state->setLogin(u"  anna  "_s);
        m_state->setPassword(u"      "_s);
        QCOMPARE(submit(), QString());
        const auto sent = m_harness.requests(u"POST"_s, u"/auth/login"_s);
        QCOMPARE(sent.size(), 1);
        // Trimming happens only when values are sent. "  anna  " is sent as "anna", and six spaces
        // become an empty password, which the service then refuses.
        QCOMPARE(sent.first().json().value(u"username"_s).toString(), u"anna"_s);
        QCOMPARE(sent.first().json().value(u"password"_s).toString(), QString());
        // While the code field is hidden, the request carries no totp_code key at all.
        QVERIFY(!sent.first().json().contains(u"totp_code"_s));
        QCOMPARE(m_state->login(), u"  anna  "_s); // the typed values stay
    }

    void refusalDetailIsShownStripped()
    {
        // The refusal's detail carries an "Exception: " prefix; the screen shows the text after
        // it.
        m_harness.failNext(u"/auth/login"_s, 401, 1, {{u"detail"_s, u"Exception: Неверный логин или пароль"_s}});
        m_state->setLogin(u"anna"_s);
        m_state->setPassword(u"secret1"_s);
        QCOMPARE(submit(), QString());
        QCOMPARE(m_state->errorMessage(), std::optional(u"Неверный логин или пароль"_s));
        QVERIFY(!m_state->showTotpField());

        // A refusal without a detail.
        m_harness.failNext(u"/auth/login"_s, 401, 1, {{u"message"_s, u"нет"_s}});
        QCOMPARE(submit(), QString());
        QCOMPARE(m_state->errorMessage(), std::optional(u"Ошибка запроса"_s));
    }

    void theErrorStaysWhileTheNextAttemptRuns()
    {
        m_harness.failNext(u"/auth/login"_s, 401, 1, {{u"detail"_s, u"Первый отказ"_s}});
        m_state->setLogin(u"anna"_s);
        m_state->setPassword(u"secret1"_s);
        submit();
        m_harness.failNext(u"/auth/login"_s, 401, 1, {{u"detail"_s, u"Второй отказ"_s}});
        QStringList seen;
        // Samples the error each time the provider reports a change while it is loading. A single
        // entry equal to the first refusal shows the old message stays until the new answer
        // arrives.
        connect(m_device->auth.get(), &AuthProvider::changed, this, [&] {
            if (m_device->auth->isLoading())
                seen.append(m_state->errorMessage().value_or(QString()));
        });
        submit();
        QCOMPARE(seen, QStringList{u"Первый отказ"_s});
        QCOMPARE(m_state->errorMessage(), std::optional(u"Второй отказ"_s));
    }

    void totpRoad()
    {
        // A user with keys and TOTP enabled. Storing the private key on the device means a
        // successful sign-in goes to /contacts rather than key recovery.
        const auto user = m_harness.createUser({.withKeys = true, .totp = true});
        m_device->storage->values.insert(StorageKeys::privateKey, user.privateKey);
        m_state->setLogin(user.username);
        m_state->setPassword(user.password);
        QVERIFY(!m_state->showTotpField());

        // Without a code the service refuses and names the TOTP requirement; the screen then shows
        // the code field.
        QCOMPARE(submit(), QString());
        QVERIFY(m_state->errorMessage()->contains(u"TOTP код требуется"_s));
        QVERIFY(m_state->showTotpField());

        // From now on the code is required.
        QCOMPARE(submit(), QString());
        QCOMPARE(m_state->totpError(), u"Введите TOTP код"_s);
        // The empty code is rejected locally, so the count stays at the single request from the
        // first attempt.
        QCOMPARE(loginRequests(), 1);

        // A wrong code keeps the field.
        m_state->setTotpCode(u"000000"_s == m_harness.totpCode(user) ? u"111111"_s : u"000000"_s);
        QCOMPARE(submit(), QString());
        QVERIFY(m_state->showTotpField());

        // Computed once: a second call may fall in the next 30-second step.
        const QString code = m_harness.totpCode(user);
        // Spaces around the code are trimmed before sending: the last request carries exactly the
        // computed code.
        m_state->setTotpCode(u" "_s + code + u" "_s);
        QCOMPARE(submit(), u"/contacts"_s);
        const auto sent = m_harness.requests(u"POST"_s, u"/auth/login"_s);
        QCOMPARE(sent.last().json().value(u"totp_code"_s).toString(), code);
        QVERIFY(m_state->showTotpField());
        QVERIFY(!m_device->stored(StorageKeys::accessToken).isEmpty());
    }

    void routesAfterSignIn_data()
    {
        QTest::addColumn<bool>("withKeys");
        QTest::addColumn<bool>("keyStoredHere");
        QTest::addColumn<QString>("route");
        // No public key on the service means account setup. A public key without the private key
        // on this device means key recovery. Both keys mean the contacts list.
        QTest::newRow("no public key") << false << false << u"/account-setup"_s;
        QTest::newRow("no private key here") << true << false << u"/key-recovery"_s;
        QTest::newRow("ready") << true << true << u"/contacts"_s;
    }
    void routesAfterSignIn()
    {
        QFETCH(bool, withKeys);
        QFETCH(bool, keyStoredHere);
        QFETCH(QString, route);
        const auto user = m_harness.createUser({.withKeys = withKeys});
        if (keyStoredHere)
            m_device->storage->values.insert(StorageKeys::privateKey, user.privateKey);
        m_state->setLogin(user.username);
        m_state->setPassword(user.password);
        QCOMPARE(submit(), route);
        // The route is asked for only once the user's socket to the service is open.
        QVERIFY(m_harness.waitForSockets(user.id)); // the real-time socket is open
        QCOMPARE(m_state->errorMessage(), std::nullopt);
    }

    // Taps that come while one sign-in still runs (before the form is checked, while the service
    // answers, while the socket opens) sign in once; after a refusal a tap tries again.
    void repeatedTapsSignInOnce_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("before the check") << QString();
        QTest::newRow("while the service answers") << u"/auth/login"_s;
        QTest::newRow("while the account is checked") << u"/users/me"_s;
    }
    void repeatedTapsSignInOnce()
    {
        QFETCH(QString, held);
        const auto user = m_harness.createUser({.withKeys = true});
        m_device->storage->values.insert(StorageKeys::privateKey, user.privateKey);
        // 50 ms between a tap and the form check gives the second tap room to arrive before the
        // first sign-in has sent anything.
        m_state->submitDelay = 50ms;
        m_state->setLogin(user.username);
        m_state->setPassword(user.password);
        QSignalSpy replaced(m_state.get(), &LoginScreenState::replaceRequested);
        if (!held.isEmpty())
            m_harness.holdAnswers(held);
        m_state->submit();
        m_state->submit();
        if (!held.isEmpty()) {
            QVERIFY(m_harness.waitForHeld(held));
            m_state->submit();
            m_harness.releaseAnswers(held);
        }
        QVERIFY(replaced.wait(10000));
        m_state->submit(); // while the socket opens, or after the route was asked for
        QTest::qWait(200);
        // Four taps gave one login request, one route and one service session, so every extra tap
        // was dropped.
        QCOMPARE(loginRequests(), 1);
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(m_harness.service().sessionIds(user.id).size(), 1);

        // A fresh screen on the same device. The refused attempt and the retry that follows bring
        // the total to three login requests.
        m_harness.failNext(u"/auth/login"_s, 401, 1, {{u"detail"_s, u"Неверный пароль"_s}});
        m_state = std::make_unique<LoginScreenState>();
        m_state->submitDelay = 1ms;
        m_state->setAuthProvider(m_device->auth.get());
        m_state->setLogin(user.username);
        m_state->setPassword(user.password);
        awaitTask(m_state->runSubmit());
        QCOMPARE(m_state->errorMessage(), std::optional(u"Неверный пароль"_s));
        // A tap after a refusal is not swallowed the way taps during a sign-in are: it sends a new
        // request.
        m_state->submit();
        QVERIFY(ServiceHarness::waitUntil([&] { return loginRequests() == 3; }));
    }

    void aClosedScreenChangesNothing()
    {
        // The 200 ms delay keeps the refusal in flight while the screen is destroyed.
        m_harness.setDelay(u"/auth/login"_s, 200);
        m_harness.failNext(u"/auth/login"_s, 401, 1, {{u"detail"_s, u"TOTP код требуется"_s}});
        m_state->setLogin(u"anna"_s);
        m_state->setPassword(u"secret1"_s);
        auto task = m_state->runSubmit();
        QVERIFY(m_harness.waitForRequest(u"POST"_s, u"/auth/login"_s));
        // The state is destroyed while its submission still runs. Awaiting the task afterwards
        // shows the refusal arrives without touching the destroyed screen.
        m_state.reset();
        awaitTask(std::move(task));
        // The harness lives for the whole test case, so the delay is cleared here to keep later
        // tests from waiting on it.
        m_harness.setDelay(u"/auth/login"_s, 0);
    }
};

QTEST_GUILESS_MAIN(TstLoginScreen)
#include "tst_login_screen.moc"

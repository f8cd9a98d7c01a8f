/*
 * Drives AccountSettingsScreenState against a local service harness, with a device freshly signed
 * in for each test. Each test builds a screen on the device's auth provider, edits its fields,
 * awaits mayLeave, and then checks the result, the PUT /users/me requests the harness recorded,
 * and the text of the snack bar singleton. init clears faults, records and snack bars before
 * signing in, so the counts start at zero; failNext, setDelay and setRefuseConnections shape the
 * service's answers.
 */
#include "await_task.h"
#include "service_harness.h"
#include "signed_in_device.h"

#include "presentation/screens/account_settings_screen.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QtTest>

using namespace Qt::StringLiterals;

using Fields = AccountSettingsScreenState::Fields;

// Account settings against the local service: the form's rules, and the save that a back
// action runs.
class TstAccountSettings : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    // One harness serves the whole run; the device is replaced in init and dropped in cleanup.
    std::unique_ptr<SignedInDevice> m_device;

    std::unique_ptr<AccountSettingsScreenState> screen()
    {
        auto state = std::make_unique<AccountSettingsScreenState>();
        state->setAuthProvider(m_device->auth.get());
        return state;
    }

    // Counts only PUT /users/me requests recorded since clearRecords ran in init.
    qsizetype puts() const { return m_harness.requests(u"PUT"_s, u"/users/me"_s).size(); }
    SnackBarQueue *snacks() const { return SnackBarQueue::instance(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        // A 60 s display keeps the first snack bar of a test on screen, so its text can still be
        // read after the awaited call; the 1 ms gap hardly delays the next one.
        snacks()->setDelays(60000, 1);
    }

    void init()
    {
        m_harness.service().clearFaults();
        m_harness.clearRecords();
        snacks()->clear();
        m_device = std::make_unique<SignedInDevice>();
        // Only the first and last names are set here; the username comes from the harness, so
        // tests compare against m_device->user.username.
        m_device->signIn(m_harness, m_harness.createUser({.firstName = u"Анна"_s, .lastName = u"Ли"_s}));
    }

    void cleanup() { m_device.reset(); }

    void usernames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        // These rows show that surrounding blanks are trimmed before the check, that inner blanks,
        // hyphens, Cyrillic letters and line breaks break the rule, and that 20 characters pass
        // while 21 fail.
        const QString rule = u"От 3 до 20 символов (A-Z, 0-9, _)"_s;
        QTest::newRow("two characters") << u"ab"_s << rule;
        QTest::newRow("three between blanks") << u"  abc  "_s << QString();
        QTest::newRow("a hyphen") << u"ab-cd"_s << rule;
        QTest::newRow("a Cyrillic letter") << u"abcд"_s << rule;
        QTest::newRow("an inner blank") << u"ab cd"_s << rule;
        QTest::newRow("twenty") << u"Abc_123_xyz_789_QWER"_s << QString();
        QTest::newRow("twenty-one") << u"Abc_123_xyz_789_QWERT"_s << rule;
        QTest::newRow("empty") << u""_s << u"Введите имя пользователя"_s;
        QTest::newRow("blanks") << u"   "_s << u"Введите имя пользователя"_s;
        QTest::newRow("a line break inside") << u"abc\ndef"_s << rule;
    }
    void usernames()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        // A null expected error means an empty result, so the passing rows give QString() in that
        // column.
        QCOMPARE(AccountSettingsScreenState::validateUsername(text), error.isNull() ? u""_s : error);
    }

    void fieldsStartFromTheProfileOnce()
    {
        const auto state = screen();
        const Fields start = state->fields();
        QCOMPARE(start.username, m_device->user.username);
        QCOMPARE(start.firstName, u"Анна"_s);
        QCOMPARE(start.lastName, u"Ли"_s);
        // The user was created without a phone, so that field starts empty.
        QCOMPARE(start.phone, u""_s);
        // A profile refreshed meanwhile does not overwrite the edits.
        Fields edited = start;
        edited.about = u"пишу"_s;
        state->setFields(edited);
        m_device->showProfile(m_harness, {{u"id"_s, m_device->user.id}, {u"about"_s, u"другое"_s}});
        QCOMPARE(state->fields().about, u"пишу"_s);
    }

    // Invalid fields keep the page and send nothing.
    void invalidFieldsStay_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("usernameError");
        QTest::addColumn<QString>("firstNameError");
        QTest::newRow("first name of blanks") << u"anna"_s << u"   "_s << u""_s << u"Введите имя"_s;
        QTest::newRow("short user name") << u"an"_s << u"Анна"_s << u"От 3 до 20 символов (A-Z, 0-9, _)"_s << u""_s;
        QTest::newRow("both") << u""_s << u""_s << u"Введите имя пользователя"_s << u"Введите имя"_s;
    }
    void invalidFieldsStay()
    {
        QFETCH(QString, username);
        QFETCH(QString, firstName);
        const auto state = screen();
        Fields fields = state->fields();
        fields.username = username;
        fields.firstName = firstName;
        state->setFields(fields);
        // mayLeave resolves false on invalid fields, and the zero PUT count shows that validation
        // runs before any request.
        QVERIFY(!awaitTask(state->mayLeave()));
        QTEST(state->usernameError(), "usernameError");
        QTEST(state->firstNameError(), "firstNameError");
        QCOMPARE(puts(), 0);
    }

    // Names are sent trimmed, the rest as typed (the request trims those); an empty last name
    // goes as an empty text. The profile is read again after the save.
    void saveSendsAndRefreshes()
    {
        const auto state = screen();
        // The fields in order are username, first name, last name, phone, email and about; the
        // email made only of blanks must arrive as null.
        state->setFields({u"  anna_li "_s, u" Анна "_s, u""_s, u" +7 900 "_s, u"  "_s, u" о себе "_s});
        QVERIFY(awaitTask(state->mayLeave()));
        QCOMPARE(puts(), 1);
        const QJsonObject sent = m_harness.requests(u"PUT"_s, u"/users/me"_s).first().json();
        QCOMPARE(sent.value(u"username"_s).toString(), u"anna_li"_s);
        QCOMPARE(sent.value(u"first_name"_s).toString(), u"Анна"_s);
        QCOMPARE(sent.value(u"last_name"_s), QJsonValue(u""_s));
        QCOMPARE(sent.value(u"phone"_s).toString(), u"+7 900"_s);
        QVERIFY(sent.value(u"email"_s).isNull());
        QCOMPARE(sent.value(u"about"_s).toString(), u"о себе"_s);

        const QList<devservice::RecordedRequest> all = m_harness.requests();
        // The search for a GET starts from the first PUT, which proves the profile was read again
        // after the save and not just at sign-in.
        const auto put = std::find_if(all.cbegin(), all.cend(), [](const auto &r) { return r.method == u"PUT"_s; });
        QVERIFY(std::any_of(put, all.cend(),
                            [](const auto &r) { return r.method == u"GET"_s && r.path == u"/users/me"_s; }));
        // The auth provider shows the saved username and phone, so the refreshed profile has
        // reached it.
        QCOMPARE(m_device->auth->username(), std::optional(u"anna_li"_s));
        QCOMPARE(m_device->auth->phone(), std::optional(u"+7 900"_s));
        QVERIFY(!state->isSaving());
    }

    void backWithoutChangesStillSendsOnce()
    {
        const auto state = screen();
        // Even an untouched page sends one PUT before it lets the user leave.
        QVERIFY(awaitTask(state->mayLeave()));
        QCOMPARE(puts(), 1);
    }

    // The service refuses: its "detail", else the fixed text; a page with edits stays, one
    // without any lets the user leave.
    void refused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<bool>("leaves");
        // bare carries no detail, so the screen must fall back to its fixed text.
        const QJsonObject taken{{u"detail"_s, u"Имя пользователя уже занято"_s}};
        const QJsonObject bare{{u"error"_s, u"oops"_s}};
        QTest::newRow("400 with detail, edited") << 400 << taken << true << u"Имя пользователя уже занято"_s << false;
        QTest::newRow("500 without detail, edited") << 500 << bare << true << u"Failed to update profile"_s << false;
        QTest::newRow("400 with detail, unchanged") << 400 << taken << false << u"Имя пользователя уже занято"_s << true;
        QTest::newRow("500, unchanged") << 500 << bare << false << u"Failed to update profile"_s << true;
    }
    void refused()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(bool, edited);
        QFETCH(QString, snack);
        QFETCH(bool, leaves);
        const auto state = screen();
        if (edited) {
            Fields fields = state->fields();
            fields.lastName = u"Новая"_s;
            state->setFields(fields);
        }
        // The next single request to /users/me answers with this status and body.
        m_harness.failNext(u"/users/me"_s, status, 1, body);
        // With edits the page stays so that they are kept; without edits the failure is shown and
        // leaving goes ahead.
        QCOMPARE(awaitTask(state->mayLeave()), leaves);
        QCOMPARE(snacks()->text(), snack);
        QVERIFY(!state->isSaving());
        if (edited)
            QCOMPARE(state->fields().lastName, u"Новая"_s);
    }

    // While the service keeps refusing an edited profile, back never closes; once it accepts,
    // the same edits close the page.
    void keepsRefusingThenAccepts()
    {
        const auto state = screen();
        Fields fields = state->fields();
        fields.username = u"taken_name"_s;
        state->setFields(fields);
        // Three refusals in a row, after which the harness answers normally again.
        m_harness.failNext(u"/users/me"_s, 400, 3, {{u"detail"_s, u"Имя пользователя уже занято"_s}});
        for (int i = 0; i < 3; ++i)
            QVERIFY(!awaitTask(state->mayLeave()));
        QVERIFY(awaitTask(state->mayLeave()));
        // Four PUTs show that each back action sends the same edits again after a refusal.
        QCOMPARE(puts(), 4);
    }

    // No network: an untouched page lets the user go, an edited one keeps the edits.
    void noNetwork()
    {
        for (const bool edited : {false, true}) {
            const auto state = screen();
            if (edited) {
                Fields fields = state->fields();
                fields.about = u"черновик"_s;
                state->setFields(fields);
            }
            // Connections are refused only around mayLeave and restored before the checks, so the
            // next pass can reach the service.
            m_harness.setRefuseConnections(true);
            // Cleared on each pass so that showing() reflects only this pass's snack bar.
            snacks()->clear();
            const bool leaves = awaitTask(state->mayLeave());
            m_harness.setRefuseConnections(false);
            QCOMPARE(leaves, !edited);
            QVERIFY(snacks()->showing());
            QVERIFY(!snacks()->text().contains(u"Exception: "_s));
        }
    }

    // A second back action while the save runs sends nothing more; the first one decides.
    void secondBackDuringASave()
    {
        const auto state = screen();
        // A 150 ms delay keeps the first save running while the second back action is awaited.
        m_harness.setDelay(u"/users/me"_s, 150);
        QCoro::Task<bool> first = state->mayLeave();
        QVERIFY(state->isSaving());
        // The second call resolves false and sends nothing of its own.
        QVERIFY(!awaitTask(state->mayLeave()));
        // The first task decides, and an untouched page leaves.
        QVERIFY(awaitTask(std::move(first)));
        QCOMPARE(puts(), 1);
    }
};

QTEST_MAIN(TstAccountSettings)
#include "tst_account_settings.moc"

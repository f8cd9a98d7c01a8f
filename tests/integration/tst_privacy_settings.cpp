/*
 * Tests the privacy settings screen state against the local service harness: five visibility flags
 * shown first from stored preferences, replaced by the service's values once its read ends, and
 * saved back on leaving. Preferences are written only after the service's answer, so a failed read
 * or save leaves them as they were. Each test signs in a new user over a new preferences file; the
 * harness's recorded requests count reads and saves, while its faults, delays and refused
 * connections shape the service's answers. Error text is read from the info lines and the snack
 * bar queue, both cleared in init.
 */
#include "await_task.h"
#include "info_lines.h"
#include "service_harness.h"
#include "signed_in_device.h"

#include "core/privacy_keys.h"
#include "data/datasources/local_db_service.h"
#include "platform/preferences.h"
#include "presentation/screens/privacy_settings_screen.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

using Flags = PrivacySettingsScreenState::Flags;

namespace {

QList<bool> listOf(const Flags &f)
{
    // A fixed order, so rows can compare all five flags as one list.
    return {f.showEmail, f.showPhone, f.showAvatar, f.showAbout, f.showLastOnline};
}

} // namespace

// The data-visibility settings against the local service, with the five preferences in a file.
class TstPrivacySettings : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    QTemporaryDir m_folder;
    std::shared_ptr<Preferences> m_preferences;
    // Replaced in every init with a newly signed-in user.
    std::unique_ptr<SignedInDevice> m_device;
    std::optional<InfoLines> m_lines; // after QtTest has put its own handler in place

    QList<std::optional<bool>> stored() const
    {
        // An absent key gives nullopt, so stored values can be told from never-stored ones.
        QList<std::optional<bool>> values;
        for (const QString &key : PrivacyKeys::all)
            values.append(m_preferences->getBool(key));
        return values;
    }
    void store(const QList<bool> &values)
    {
        for (qsizetype i = 0; i < values.size(); ++i)
            QVERIFY(m_preferences->setBool(PrivacyKeys::all[i], values[i]));
    }
    // Reads back through a separate ApiService and parses the map the same way the screen does.
    QList<bool> serviceHolds()
    {
        ApiService api;
        const QJsonObject map = awaitTask(api.getPrivacySettings());
        return listOf(PrivacySettingsScreenState::flagsFrom(map));
    }
    // Counted since the harness's records were last cleared.
    qsizetype savesSent() const { return m_harness.requests(u"PUT"_s, u"/users/me/privacy"_s).size(); }
    qsizetype readsAnswered() const { return m_harness.requests(u"GET"_s, u"/users/me/privacy"_s).size(); }

    // A screen opened as start() opens it, and its read of the service's values ended.
    std::unique_ptr<PrivacySettingsScreenState> opened()
    {
        auto state = std::make_unique<PrivacySettingsScreenState>();
        // Stored values first, then the service's read, awaited to its end.
        state->loadPreferences();
        awaitTask(state->loadServerSettings());
        return state;
    }

    static QStringList lines() { return InfoLines::lines(); }

private slots:
    void initTestCase()
    {
        m_lines.emplace();
        QVERIFY(m_harness.start());
        QVERIFY(m_folder.isValid());
        SnackBarQueue::instance()->setDelays(60000, 1);
    }
    void cleanupTestCase() { m_lines.reset(); }
    void init()
    {
        m_harness.service().clearFaults();
        m_harness.clearRecords();
        SnackBarQueue::instance()->clear();
        // Removed so each test starts with no stored preferences.
        QFile::remove(m_folder.filePath(u"prefs.json"_s));
        m_preferences = std::make_shared<Preferences>(m_folder.filePath(u"prefs.json"_s));
        // The screen state reads and writes this file through the shared instance.
        Preferences::setInstance(m_preferences);
        m_device = std::make_unique<SignedInDevice>();
        // A newly created user, whose service settings start with every flag on.
        m_device->signIn(m_harness, m_harness.createUser());
        InfoLines::clear();
    }

    void cleanup() { m_device.reset(); }

    // A device that never opened the screen shows all on, then the service's values, and
    // keeps them as the five preferences.
    void freshDevice()
    {
        ApiService api;
        // The service holds mixed values before the screen ever opens.
        QVERIFY(awaitTask(api.updatePrivacySettings({true, false, true, false, true})));
        m_harness.clearRecords();
        PrivacySettingsScreenState state;
        state.start();
        // Before the read answers, a device with nothing stored shows every flag on.
        QCOMPARE(listOf(state.flags()), (QList<bool>{true, true, true, true, true}));
        QVERIFY(!state.isLoaded());
        QVERIFY(QTest::qWaitFor([&] { return state.isLoaded(); }));
        QCOMPARE(listOf(state.flags()), (QList<bool>{true, false, true, false, true}));
        // Stored as the service gave them.
        QCOMPARE(stored(), (QList<std::optional<bool>>{true, false, true, false, true}));
    }

    void storedValuesShowFirst()
    {
        // Stored values all off, while the service holds them all on.
        store({false, false, false, false, false});
        // The 100 ms delay leaves time to see the stored values before the read answers.
        m_harness.setDelay(u"/users/me/privacy"_s, 100);
        PrivacySettingsScreenState state;
        state.start();
        QCOMPARE(listOf(state.flags()), (QList<bool>{false, false, false, false, false}));
        QVERIFY(QTest::qWaitFor([&] { return state.isLoaded(); }));
        QCOMPARE(listOf(state.flags()), (QList<bool>{true, true, true, true, true}));
    }

    // What the service's map holds: a missing or null value is on; anything but a boolean
    // fails the read, which leaves the switches fixed and the preferences as they were.
    void serviceMaps_data()
    {
        QTest::addColumn<QJsonObject>("map");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QList<bool>>("shown");
        // Four keys off and no show_last_online, which the first row shows as on.
        const QJsonObject all{{u"show_email"_s, false}, {u"show_phone"_s, false}, {u"show_avatar"_s, false},
                              {u"show_about"_s, false}};
        QTest::newRow("no show_last_online") << all << true << QList<bool>{false, false, false, false, true};
        QJsonObject withNull = all;
        withNull.insert(u"show_phone"_s, QJsonValue::Null);
        QTest::newRow("a null") << withNull << true << QList<bool>{false, true, false, false, true};
        QJsonObject text = all;
        text.insert(u"show_email"_s, u"false"_s);
        // A failed read leaves the stored values showing.
        QTest::newRow("a text") << text << false << QList<bool>{true, false, true, true, true};
        QJsonObject number = all;
        number.insert(u"show_avatar"_s, 0);
        QTest::newRow("a number") << number << false << QList<bool>{true, false, true, true, true};
    }
    void serviceMaps()
    {
        QFETCH(QJsonObject, map);
        QFETCH(bool, read);
        QFETCH(QList<bool>, shown);
        store({true, false, true, true, true});
        // The next read answers 200 with this map as its body.
        m_harness.failNext(u"/users/me/privacy"_s, 200, 1, map);
        const auto state = opened();
        QCOMPARE(state->isLoaded(), read);
        QCOMPARE(listOf(state->flags()), shown);
        QList<std::optional<bool>> expected;
        // A successful read stores what is shown; a failed one leaves the stored values.
        for (bool value : read ? shown : QList<bool>{true, false, true, true, true})
            expected.append(value);
        QCOMPARE(stored(), expected);
        if (!read) {
            QVERIFY(lines().filter(u"Ошибка загрузки настроек с сервера: "_s).size() == 1);
            // Leaving after a failed read is allowed and sends no save.
            QVERIFY(awaitTask(state->mayLeave()));
            QCOMPARE(savesSent(), 0);
        }
    }

    void readRefused()
    {
        // The next read answers with status 500.
        m_harness.failNext(u"/users/me/privacy"_s, 500);
        const auto state = opened();
        QVERIFY(!state->isLoaded());
        QCOMPARE(lines().filter(u"Ошибка загрузки настроек с сервера: Exception: Не удалось получить настройки "
                                u"конфиденциальности"_s).size(), 1);
        // A failed read stores nothing, so all five keys stay absent.
        QCOMPARE(stored(), (QList<std::optional<bool>>(5, std::nullopt)));
    }

    // A switch moved and back: the five flags go, the moved one off, and are kept once the
    // service took them.
    void toggleAndBack()
    {
        const auto state = opened();
        m_harness.clearRecords();
        // Only the phone flag changes; the save still carries all five.
        state->setShowPhone(false);
        QCOMPARE(stored()[1], std::optional(true)); // nothing stored before leaving
        m_harness.setDelay(u"/users/me/privacy"_s, 50);
        // Starts the save; the task resolves once the service has answered.
        QCoro::Task<bool> leaving = state->mayLeave();
        QVERIFY(state->isSaving());
        QCOMPARE(stored()[1], std::optional(true)); // not before the answer
        QVERIFY(awaitTask(std::move(leaving)));
        QCOMPARE(savesSent(), 1);
        const QByteArray body = m_harness.requests(u"PUT"_s, u"/users/me/privacy"_s).first().body;
        // The exact body: all five keys, with the phone flag off.
        QCOMPARE(body, QByteArray(R"({"show_email":true,"show_phone":false,"show_avatar":true,"show_about":true,)"
                                  R"("show_last_online":true})"));
        QCOMPARE(stored(), (QList<std::optional<bool>>{true, false, true, true, true}));
        QCOMPARE(serviceHolds(), (QList<bool>{true, false, true, true, true}));
        QVERIFY(!state->isSaving());
    }

    void backWithoutChangeStillSends()
    {
        const auto state = opened();
        QVERIFY(awaitTask(state->mayLeave()));
        // Leaving after an ended read sends a save even with no flag changed.
        QCOMPARE(savesSent(), 1);
    }

    // A second back while the save runs closes at once and sends nothing more.
    void secondBackDuringASlowSave()
    {
        const auto state = opened();
        state->setShowEmail(false);
        m_harness.setDelay(u"/users/me/privacy"_s, 150);
        // Held unawaited, so the save is still running when back is pressed again.
        QCoro::Task<bool> first = state->mayLeave();
        QVERIFY(awaitTask(state->mayLeave()));
        QVERIFY(state->isSaving()); // it did not wait for the first
        QVERIFY(awaitTask(std::move(first)));
        QCOMPARE(savesSent(), 1);
        // The first save's value is stored once the service accepted it.
        QCOMPARE(stored()[0], std::optional(false));
    }

    // Leaving before the service's values arrive sends nothing: the stored or default values
    // would overwrite the user's choice.
    void backBeforeTheReadAnswers()
    {
        ApiService api;
        // The service holds all off, which a save of the defaults would overwrite.
        QVERIFY(awaitTask(api.updatePrivacySettings({false, false, false, false, false})));
        m_harness.clearRecords();
        // Delays the read so back comes before its answer.
        m_harness.setDelay(u"/users/me/privacy"_s, 150);
        auto state = std::make_unique<PrivacySettingsScreenState>();
        state->start();
        QVERIFY(awaitTask(state->mayLeave()));
        QCOMPARE(savesSent(), 0);
        // The screen state is destroyed while its read is still pending.
        state.reset(); // the page went
        // The read still reaches the service after the state is gone.
        QVERIFY(m_harness.waitForRequest(u"GET"_s, u"/users/me/privacy"_s));
        // The read's later end leaves an error line instead of touching the destroyed screen.
        QVERIFY(QTest::qWaitFor([&] { return !lines().filter(u"Ошибка загрузки настроек с сервера: "_s).isEmpty(); }));
        QCOMPARE(serviceHolds(), (QList<bool>{false, false, false, false, false}));
        // Nothing is stored, since the read never reached the screen.
        QCOMPARE(stored(), (QList<std::optional<bool>>(5, std::nullopt)));
    }

    // A refused save says so on the window; the page closes and the preferences stay.
    void refusedSave()
    {
        const auto state = opened();
        state->setShowAbout(false);
        // The save's request answers 500.
        m_harness.failNext(u"/users/me/privacy"_s, 500);
        // A refused save still lets the page close.
        QVERIFY(awaitTask(state->mayLeave()));
        QCOMPARE(SnackBarQueue::instance()->text(), u"Ошибка: Не удалось сохранить настройки конфиденциальности"_s);
        // Still the values the read stored, not the flag changed before leaving.
        QCOMPARE(stored(), (QList<std::optional<bool>>(5, true)));
        QCOMPARE(serviceHolds(), (QList<bool>(5, true)));
    }

    void networkFailureOnSave()
    {
        const auto state = opened();
        m_harness.setRefuseConnections(true);
        const bool leaves = awaitTask(state->mayLeave());
        // Connections are allowed again before any check, so an early return cannot leave them
        // refused.
        m_harness.setRefuseConnections(false);
        QVERIFY(leaves);
        const QString text = SnackBarQueue::instance()->text();
        // The network failure's text starts like a refused save's but carries no exception prefix.
        QVERIFY2(text.startsWith(u"Ошибка: "_s) && !text.contains(u"Exception: "_s), qPrintable(text));
    }

    // Sign-out takes the five switches with the rest, even when the preferences file cannot be
    // rewritten as a whole at that moment.
    void signOutErasesThem()
    {
        QVERIFY(QDir(m_folder.path()).mkpath(u"db"_s));
        // Logout needs a database folder under the temporary folder.
        LocalDbService::setDatabaseFolder(m_folder.filePath(u"db"_s));
        // Short delays keep the logout's waits and retries brief.
        m_device->auth->delays = {.databaseSettle = std::chrono::milliseconds(1),
                                  .deleteRetry = std::chrono::milliseconds(1)};
        // The second round makes the preferences' first commit fail.
        for (const bool clearFails : {false, true}) {
            store({false, true, false, true, false});
            int commits = 0;
            // The hook refuses only the first commit of the failing round; every other commit goes
            // through.
            m_preferences->setBeforeCommit([&] { return !(clearFails && commits++ == 0); });
            awaitTask(m_device->auth->logout());
            m_preferences->setBeforeCommit({});
            // All five keys are gone in both rounds.
            QCOMPARE(stored(), (QList<std::optional<bool>>(5, std::nullopt)));
            // The same user signs in again so the next round and cleanup have a signed-in device.
            m_device->signIn(m_harness, m_device->user);
        }
    }
};

// A main with a full application object, for the screen state and snack bar queue.
QTEST_MAIN(TstPrivacySettings)
#include "tst_privacy_settings.moc"

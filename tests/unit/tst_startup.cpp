/*
 * Runs the program's startup and notification-launch paths against real files under a temporary
 * data home. A message handler records every logged line, so tests can check both that steps
 * happened and in which order. The Preferences and ProtectedStorage singletons are replaced per
 * test with instances backed by a temporary folder or by memory, and a FakeRootStack provides the
 * navigation stack when a window is wanted. The tests cover StartupSequence::run,
 * handleLaunchPayload for a cold start, selectNotification for a click while running, binding the
 * shell theme to the theme provider, and navigation with no window.
 */
#include "app/app_globals.h"
#include "app/app_registry.h"
#include "app/theme_bridge.h"
#include "app/navigator.h"
#include "app/notification_launch.h"
#include "app/startup_sequence.h"
#include "core/notification_payload.h"
#include "core/session_generation.h"
#include "core/storage_keys.h"
#include "data/datasources/local_db_service.h"
#include "platform/known_folders.h"
#include "platform/preferences.h"
#include "platform/relative_time.h"
#include "platform/sealed_file_storage.h"

#include "await_task.h"
#include "fake_root_stack.h"

#include <QDir>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Preference keys holding the pending launch payload and the last payload already handled.
const QString launchKey = NotificationPayload::launchDataKey;
const QString lastKey = NotificationPayload::lastHandledPayloadKey;

// What the program logged, line by line.
QMutex linesMutex;
QStringList lines;
// The handler installed before keepLine. Every line is still forwarded to it.
QtMessageHandler previous = nullptr;

// Appends the text under the same mutex that lineIndex and init take, then passes the line on
// unchanged.
void keepLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&linesMutex);
        lines.append(text);
    }
    previous(type, context, text);
}

// Returns the index of the first recorded line that starts with start, or -1. Comparing two
// indexes checks the order of their lines.
qsizetype lineIndex(const QString &start)
{
    QMutexLocker lock(&linesMutex);
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines.at(i).startsWith(start))
            return i;
    return -1;
}

// Reads a string preference as a QVariant, null when absent, so it compares directly with the data
// columns.
QVariant pref(const QString &key)
{
    const std::optional<QString> value = Preferences::instance()->getString(key);
    return value ? QVariant(*value) : QVariant();
}

using Prefs = QMap<QString, QString>;

// Creates a Preferences file inside dir, writes each given key and value, and installs it as the
// singleton. The file lasts only as long as dir.
void installPreferences(const QTemporaryDir &dir, const Prefs &values)
{
    auto preferences = std::make_shared<Preferences>(dir.filePath(u"preferences.json"_s));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        QVERIFY(preferences->setString(it.key(), it.value()));
    Preferences::setInstance(preferences);
}

// Whether a session is signed in when a notification is clicked.
enum SessionState
{
    signedIn,
    signedOut,
    signingOut
};

// A compact payload of a message notification from sender 42, used as the expected stored form.
const QString payload42 = u"{\"type\":\"enc_message\",\"sender_id\":42,\"timestamp\":\"2026-05-01T10:00:00\"}"_s;

} // namespace

class TstStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Points the data home at m_home and sets the application name before any test runs, so
        // paths built from them fall inside the temporary folder.
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        QCoreApplication::setApplicationName(u"zv-startup-test"_s);
        // keepLine calls previous, so the old handler must be stored here before anything is
        // logged.
        previous = qInstallMessageHandler(keepLine);
    }

    void init()
    {
        // Clears the log before each test so lineIndex sees only that test's output.
        QMutexLocker lock(&linesMutex);
        lines.clear();
    }

    void startUpRunsItsStepsInOrder()
    {
        // A stale payload and an unrelated key go into the default preferences file before
        // startup. The payload passed on the command line must replace the stale one, and the
        // other key must survive.
        QVERIFY(QDir().mkpath(KnownFolders::applicationSupport()));
        Preferences stale(Preferences::defaultFilePath());
        QVERIFY(stale.setString(launchKey, u"{\"sender_id\":7}"_s));
        QVERIFY(stale.setString(u"other"_s, u"kept"_s));

        StartupSequence::run({u"zanthorvale"_s, u"--notification-payload="_s + payload42});

        // Relative time formatting works for Russian after startup: five minutes ago is worded in
        // minutes.
        QVERIFY(RelativeTime::format(QDateTime::currentDateTime().addSecs(-300), u"ru"_s).contains(u"минут"_s));
        const QString folder = QDir(KnownFolders::applicationSupport()).filePath(u"databases"_s);
        QCOMPARE(StartupSequence::databaseFolder(), folder);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(LocalDbService::databaseFolder(), folder);
        // The database service's folder, and its chat_app.db file, follow the folder that startup
        // created.
        QCOMPARE(LocalDbService::instance()->path(), QDir(folder).filePath(u"chat_app.db"_s));

        QCOMPARE(Preferences::instance()->filePath(), Preferences::defaultFilePath());
        QCOMPARE(pref(u"other"_s), QVariant(u"kept"_s));
        // The command-line payload replaced the stale launch data and was also recorded as the
        // last handled payload.
        QCOMPARE(pref(launchKey), QVariant(payload42));
        QCOMPARE(pref(lastKey), QVariant(payload42));

        QVERIFY(localNotifications()->isInitialized());
        // The notification identity uses fixed name, model id and activator strings, and sets no
        // icon path.
        QCOMPARE(localNotifications()->identity().displayName, u"Zanthorvale"_s);
        QCOMPARE(localNotifications()->identity().appUserModelId, u"ru.Velquorath.Zanthorvale"_s);
        QCOMPARE(localNotifications()->identity().activatorGuid, u"6c0af055-e0b5-4f10-9aed-c12dc078f949"_s);
        QVERIFY(localNotifications()->identity().iconPath.isEmpty());

        // Startup installs a SealedFileStorage at its default path as the protected storage.
        auto *storage = dynamic_cast<SealedFileStorage *>(ProtectedStorage::instance().get());
        QVERIFY(storage);
        QCOMPARE(storage->filePath(), SealedFileStorage::defaultFilePath());

        // The log order shows the folder is chosen before the database opens, and the database is
        // ready before the launch payload is handled.
        const qsizetype folderLine = lineIndex(u"Database folder: "_s);
        const qsizetype dbStart = lineIndex(u"Initializing LocalDbService in main..."_s);
        const qsizetype dbDone = lineIndex(u"LocalDbService initialized successfully."_s);
        const qsizetype launched = lineIndex(u"App launched from local notification, payload: "_s + payload42);
        QVERIFY(folderLine >= 0);
        QVERIFY(folderLine < dbStart);
        QVERIFY(dbStart < dbDone);
        QVERIFY(dbDone < launched);
    }

    void everyStartRemovesTheLaunchData()
    {
        // Both keys hold stale values before a start with no payload. The launch data must go,
        // while the last handled payload stays, so the same payload is later still seen as
        // handled.
        QVERIFY(QDir().mkpath(KnownFolders::applicationSupport()));
        Preferences stale(Preferences::defaultFilePath());
        QVERIFY(stale.setString(launchKey, payload42));
        QVERIFY(stale.setString(lastKey, payload42));
        StartupSequence::run({u"zanthorvale"_s});
        QCOMPARE(pref(launchKey), QVariant());
        QCOMPARE(pref(lastKey), QVariant(payload42));
        QCOMPARE(localNotifications()->launchPayload(), std::nullopt);
    }

    void startedByAClick_data()
    {
        QTest::addColumn<QVariant>("payload");
        QTest::addColumn<Prefs>("before");
        QTest::addColumn<QVariant>("launchData");
        QTest::addColumn<QVariant>("lastHandled");

        // Same content as payload42 with spaces added: the launch data is stored in compact form,
        // while the last handled key keeps the text as received.
        const QString spaced = u"{ \"type\": \"enc_message\", \"sender_id\": 42, \"timestamp\": \"2026-05-01T10:00:00\" }"_s;
        // An absent or empty payload stores nothing. Text that is not JSON fails to save and
        // leaves the older last handled value.
        QTest::newRow("not started by a click") << QVariant() << Prefs{} << QVariant() << QVariant();
        QTest::newRow("empty payload") << QVariant(QString(u""_s)) << Prefs{} << QVariant() << QVariant();
        QTest::newRow("new payload") << QVariant(payload42) << Prefs{{lastKey, u"older"_s}} << QVariant(payload42)
                                     << QVariant(payload42);
        QTest::newRow("re-encoded, received as it came")
            << QVariant(spaced) << Prefs{} << QVariant(payload42) << QVariant(spaced);
        // A payload equal to the last handled one is skipped, and nothing is stored as launch
        // data.
        QTest::newRow("already handled") << QVariant(payload42) << Prefs{{lastKey, payload42}} << QVariant()
                                         << QVariant(payload42);
        QTest::newRow("not JSON") << QVariant(u"{sender_id: 42"_s) << Prefs{{lastKey, u"older"_s}} << QVariant()
                                  << QVariant(u"older"_s);
    }

    void startedByAClick()
    {
        QFETCH(QVariant, payload);
        QFETCH(Prefs, before);
        QFETCH(QVariant, launchData);
        QFETCH(QVariant, lastHandled);

        QTemporaryDir dir;
        installPreferences(dir, before);
        // A null QVariant in the column means no payload at all, passed as nullopt rather than an
        // empty string.
        NotificationLaunch::handleLaunchPayload(payload.isNull() ? std::nullopt
                                                                 : std::optional<QString>(payload.toString()));
        QCOMPARE(pref(launchKey), launchData);
        QCOMPARE(pref(lastKey), lastHandled);
        // The skip line and the save-failure line must each appear in their own row and in no
        // other.
        QCOMPARE(lineIndex(u"Local notification payload already handled earlier, skipping"_s) >= 0,
                 qstrcmp(QTest::currentDataTag(), "already handled") == 0);
        QCOMPARE(lineIndex(u"Failed to save notification launch payload: "_s) >= 0,
                 qstrcmp(QTest::currentDataTag(), "not JSON") == 0);
    }

    void clickedWhileRunning_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<int>("session");
        QTest::addColumn<bool>("windowReady");
        QTest::addColumn<Prefs>("before");
        QTest::addColumn<QVariant>("launchData");
        QTest::addColumn<QVariant>("lastHandled");
        QTest::addColumn<QVariant>("openedChat"); // none: no navigation

        // Most rows start with an older last handled value, so a changed value shows that the
        // payload was recorded.
        const Prefs fresh{{lastKey, u"older"_s}};
        const QVariant none;
        const QVariant older(u"older"_s);
        // Chat ids compare as qint64, so a sender id beyond 32 bits, such as 1099511627818, must
        // arrive intact.
        const QVariant chat42(qint64(42));
        const int in = signedIn;
        // With no window the payload is kept as launch data for later. With a window the chat
        // opens at once, stored launch data is cleared, and the last handled value is left as it
        // was.
        QTest::newRow("no window: stored for later")
            << payload42 << in << false << fresh << QVariant(payload42) << QVariant(payload42) << none;
        QTest::newRow("no window, handled before")
            << payload42 << in << false << Prefs{{lastKey, payload42}} << none << QVariant(payload42) << none;
        QTest::newRow("window ready: opens the chat")
            << payload42 << in << true << Prefs{{launchKey, payload42}, {lastKey, u"older"_s}} << none << older
            << chat42;
        // A sender id given as the text "42" still opens chat 42.
        QTest::newRow("sender id as text")
            << u"{\"type\":\"enc_message\",\"sender_id\":\"42\"}"_s << in << true << fresh << none << older << chat42;
        QTest::newRow("sender id beyond 32 bits")
            << u"{\"type\":\"enc_message\",\"sender_id\":1099511627818}"_s << in << true << fresh << none
            << older << QVariant(qint64(1099511627818));
        // A null sender id, like a missing payload, opens nothing and leaves existing launch data
        // untouched.
        QTest::newRow("sender id null") << u"{\"type\":\"enc_message\",\"sender_id\":null}"_s << in << true
                                        << Prefs{{launchKey, payload42}} << QVariant(payload42) << none << none;
        // Letters, a fraction, a missing id, text that is not JSON, and an array all open nothing
        // and leave the preferences as before.
        QTest::newRow("sender id not a number")
            << u"{\"sender_id\":\"abc\"}"_s << in << false << fresh << none << older << none;
        QTest::newRow("sender id a fraction")
            << u"{\"sender_id\":42.5}"_s << in << true << fresh << none << older << none;
        QTest::newRow("sender id missing")
            << u"{\"type\":\"enc_message\"}"_s << in << true << fresh << none << older << none;
        QTest::newRow("not JSON") << u"enc_message 42"_s << in << false << fresh << none << older << none;
        QTest::newRow("not an object") << u"[42]"_s << in << true << fresh << none << older << none;
        QTest::newRow("no payload") << QString() << in << true << Prefs{{launchKey, payload42}}
                                    << QVariant(payload42) << none << none;
        // A notification of an account that is signed out, or signing out, stores and opens nothing.
        QTest::newRow("signed out") << payload42 << int(signedOut) << true << fresh << none << older << none;
        QTest::newRow("signed out, no window")
            << payload42 << int(signedOut) << false << fresh << none << older << none;
        QTest::newRow("signing out") << payload42 << int(signingOut) << true << fresh << none << older << none;
    }

    void clickedWhileRunning()
    {
        QFETCH(QString, payload);
        QFETCH(int, session);
        QFETCH(bool, windowReady);
        QFETCH(Prefs, before);
        QFETCH(QVariant, launchData);
        QFETCH(QVariant, lastHandled);
        QFETCH(QVariant, openedChat);

        QTemporaryDir dir;
        installPreferences(dir, before);
        // Cleared first, so the later check shows that selectNotification did not set it.
        AppGlobals::instance()->setActiveChatId(std::nullopt);
        std::unique_ptr<FakeRootStack> stack;
        if (windowReady) {
            // The pushed splash route is the one stack call expected when nothing opens.
            stack = std::make_unique<FakeRootStack>();
            QVERIFY(Navigator::instance()->push(u"/splash"_s));
        }

        auto storage = std::make_shared<MemoryProtectedStorage>();
        // A stored access token marks the session as signed in. For signing out, a sign-out is
        // also begun, and the scope guard ends it even when a check returns early.
        if (session != signedOut)
            storage->values.insert(StorageKeys::accessToken, u"token"_s);
        ProtectedStorage::setInstance(storage);
        if (session == signingOut)
            SessionGeneration::beginSignOut();
        const auto signOutEnds = qScopeGuard([session] {
            if (session == signingOut)
                SessionGeneration::endSignOut();
        });

        awaitTask(NotificationLaunch::selectNotification(payload));

        QCOMPARE(pref(launchKey), launchData);
        QCOMPARE(pref(lastKey), lastHandled);
        // The main window sets the open-chat id once the chat has really opened, not the tap.
        QCOMPARE(AppGlobals::instance()->activeChatId(), std::nullopt);
        if (openedChat.isNull()) {
            if (stack)
                QCOMPARE(stack->calls.size(), 1);
        } else {
            // Opening a chat replaces the whole stack with the contacts route, and the sender
            // arrives as targetChatId.
            QCOMPARE(Navigator::instance()->routeObserver()->routeNames(), QStringList{u"/contacts"_s});
            QCOMPARE(stack->calls.last().operation, u"replaceAll"_s);
            QCOMPARE(stack->calls.last().properties.value(u"targetChatId"_s), openedChat);
        }
    }

    void theShellFollowsTheThemeSettings()
    {
        ProtectedStorage::setInstance(std::make_shared<MemoryProtectedStorage>());
        ThemeBridge *bridge = ThemeBridge::instance();
        bridge->setAnimationDuration(0);
        // After binding, the bridge's seed colour and brightness follow the provider's accent and
        // theme toggles.
        AppRegistry::bindShellTheme();
        ThemeProvider *theme = AppRegistry::themeProvider();
        QCOMPARE(bridge->seedColor(), theme->accentColor());
        theme->toggleTheme(true);
        QVERIFY(bridge->dark());
        theme->updateAccentColor(QColor(0x80, 0x20, 0x40));
        QCOMPARE(bridge->seedColor(), QColor(0x80, 0x20, 0x40));
        theme->toggleTheme(false);
        QVERIFY(!bridge->dark());
    }

    void navigatingWithoutAWindowOnlyLogs()
    {
        AppGlobals::instance()->setActiveChatId(std::nullopt);
        NotificationLaunch::navigateToChat(9);
        // With no window, navigation only logs: the null-context line must follow the navigating
        // line, and no chat becomes active.
        QVERIFY(lineIndex(u"Navigator context is null"_s) > lineIndex(u"Navigating to chat with senderId: 9"_s));
        QCOMPARE(AppGlobals::instance()->activeChatId(), std::nullopt);
    }

private:
    // Temporary data home for the whole run. QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_home;
};

// QTEST_MAIN rather than the GUI-less form, so the application object is a GUI one when those
// modules are linked.
QTEST_MAIN(TstStartup)
#include "tst_startup.moc"

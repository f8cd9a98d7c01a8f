/*
 * Checks how ContactsScreenState starts up: the chat list's delayed first load, opening a target
 * chat, consuming a saved launch payload, and reloading on refreshData. The fixture is started
 * once and holds one stored message from anna to me. Each test builds a fresh state, sets
 * firstLoadDelay before calling onFirstFrame, and then waits with QTRY for contactsInitialized.
 * The fixture's harness records HTTP requests and can fail the next one, so tests can check which
 * calls happened and how failures are shown.
 */
#include "main_window_fixture.h"

#include "core/notification_payload.h"
#include "presentation/screens/contacts_screen_state.h"

#include <QTimer>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The main window's start: the delayed first load, the chat to open, the saved launch payload
// and the refresh when a page above it is popped.
class TstContactsScreenStartup : public QObject
{
    Q_OBJECT

    MainWindowFixture f;

    // Builds a state with its first load already armed: window size, optional target chat, a 5 ms
    // delay, then onFirstFrame. Callers still have to wait for contactsInitialized before checking
    // the result.
    std::unique_ptr<ContactsScreenState> started(std::optional<qint64> target = std::nullopt)
    {
        auto state = std::make_unique<ContactsScreenState>();
        state->setWindowSize(1400, 900);
        state->setTargetChatId(target);
        // The delay is set before onFirstFrame, which is the call that starts the delayed load, as
        // in every test here.
        state->chatList().firstLoadDelay = 5ms;
        state->chatList().onFirstFrame();
        return state;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(f.start());
        // This single message from anna is what later tests expect to find in the chat list, with
        // its last message decrypted.
        f.store(f.anna, f.me, u"привет"_s, QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    }

    void init()
    {
        f.reset();
        // Clearing the current user lets firstLoadWaitsForItsDelay see that onFirstFrame is the
        // call that sets it.
        f.provider->setCurrentUserId(std::nullopt);
        // No launch payload is left over, so only the savedLaunchPayload rows see one.
        Preferences::instance()->remove(NotificationPayload::launchDataKey);
    }

    void firstLoadWaitsForItsDelay()
    {
        auto state = std::make_unique<ContactsScreenState>();
        state->chatList().firstLoadDelay = 5ms;
        QVERIFY(!state->chatList().contactsLoadPending());
        state->chatList().onFirstFrame();
        // The current user is set at once by onFirstFrame, before the delayed load runs.
        QCOMPARE(f.provider->currentUserId(), std::optional<qint64>(f.me.id));
        QVERIFY(state->chatList().contactsLoadPending());
        // Waited for to the millisecond: a coarse timer fires up to a twentieth of its delay off.
        const QList<QTimer *> timers = state->chatList().findChildren<QTimer *>();
        // At least one child timer is running, and every running one must be precise.
        QVERIFY(std::any_of(timers.cbegin(), timers.cend(), [](const QTimer *t) { return t->isActive(); }));
        for (const QTimer *t : timers) {
            if (t->isActive())
                QCOMPARE(t->timerType(), Qt::PreciseTimer);
        }
        // Until the delay has passed, no chats request has reached the service.
        QVERIFY(f.harness.requests(u"GET"_s, u"/users/chats"_s).isEmpty());
        QTRY_VERIFY(state->chatList().contactsInitialized());
        QVERIFY(!state->chatList().contactsLoadPending());
        QVERIFY(f.find(f.anna.id));
        QVERIFY(f.find(f.anna.id)->isLastMsgDecrypted());
        // A second first frame starts nothing.
        state->chatList().onFirstFrame();
        // contactsLoadPending stays false, so no second load was scheduled.
        QVERIFY(!state->chatList().contactsLoadPending());
    }

    // Until the delayed first load has ended, an empty list is shown as loading, never as "no chats".
    void listStateAcrossTheFirstLoad_data()
    {
        QTest::addColumn<bool>("loadFails");
        QTest::newRow("chats arrive") << false;
        QTest::newRow("load fails") << true;
    }

    void listStateAcrossTheFirstLoad()
    {
        QFETCH(bool, loadFails);
        if (loadFails)
            f.harness.failNext(u"/users/chats"_s, 500);
        auto state = std::make_unique<ContactsScreenState>();
        state->chatList().firstLoadDelay = 5ms;
        QVERIFY(state->listLoading());
        state->chatList().onFirstFrame();
        QVERIFY(state->chatList().contactsLoadPending());
        QVERIFY(state->listLoading());
        QSignalSpy listChanges(state.get(), &ContactsScreenState::listChanged);
        QTRY_VERIFY(state->chatList().contactsInitialized());
        QVERIFY(!listChanges.isEmpty());
        QVERIFY(!state->listLoading());
        // A failed load ends with an empty list and an error text. A successful one shows anna's
        // chat and no error.
        QCOMPARE(state->listEmpty(), loadFails);
        QCOMPARE(state->listError().isEmpty(), !loadFails);
    }

    void closedBeforeTheDelayNeverLoads()
    {
        auto state = std::make_unique<ContactsScreenState>();
        // With a zero delay the load would start on the next event loop pass, so destroying the
        // state first must keep it from ever running.
        state->chatList().firstLoadDelay = 0ms;
        state->chatList().onFirstFrame();
        state.reset();
        // A zero timer would have fired by now.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QVERIFY(f.harness.requests(u"GET"_s, u"/users/chats"_s).isEmpty());
    }

    void targetChatOpensAfterTheLoad()
    {
        auto state = started(f.anna.id);
        QTRY_VERIFY(state->chatList().contactsInitialized());
        QCOMPARE(state->selection().selectedContact()->id(), f.anna.id);
        // Opening the chat also sets the fixture's activeChat, not only the screen's selection.
        QCOMPARE(f.activeChat, std::optional<qint64>(f.anna.id));
    }

    void absentTargetOpensNothing()
    {
        // 9999 matches no chat, so nothing is selected once the load ends.
        auto state = started(9999);
        QTRY_VERIFY(state->chatList().contactsInitialized());
        QVERIFY(!state->selection().selectedContact());
    }

    void savedLaunchPayload_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("opens");
        const QString id = QString::number(f.anna.id);
        // A sender_id given as a string is accepted, and a missing type is treated like a message.
        // A different type, a missing sender or invalid JSON opens nothing.
        QTest::newRow("enc_message, id as text")
            << u"{\"type\":\"enc_message\",\"sender_id\":\"%1\",\"timestamp\":\"t\"}"_s.arg(id) << true;
        QTest::newRow("no type") << u"{\"sender_id\":%1}"_s.arg(id) << true;
        QTest::newRow("another type") << u"{\"type\":\"call\",\"sender_id\":%1}"_s.arg(id) << false;
        QTest::newRow("no sender") << u"{\"type\":\"enc_message\"}"_s << false;
        QTest::newRow("not JSON") << u"{nope"_s << false;
    }

    void savedLaunchPayload()
    {
        QFETCH(QString, payload);
        QFETCH(bool, opens);
        Preferences::instance()->setString(NotificationPayload::launchDataKey, payload);
        auto state = started();
        QTRY_VERIFY(state->chatList().contactsInitialized());
        QCOMPARE(state->selection().selectedContact().has_value(), opens);
        // The saved payload is removed after the load in every row, whether or not it opened a
        // chat.
        QVERIFY(!Preferences::instance()->containsKey(NotificationPayload::launchDataKey));
    }

    void uncoveredScreenReloads()
    {
        auto state = started();
        QTRY_VERIFY(state->chatList().contactsInitialized());
        Preferences::instance()->setString(u"lastname_%1"_s.arg(f.anna.id), u"Сестра"_s);
        // Clearing the records makes the count below include only the request sent by refreshData.
        f.harness.clearRecords();
        state->refreshData();
        // refreshData reads the saved lastname_<id> value into localNames again and fetches the
        // chats once more.
        QTRY_COMPARE(state->chatList().localNames().value(f.anna.id), u"Сестра"_s);
        QCOMPARE(f.harness.requests(u"GET"_s, u"/users/chats"_s).size(), 1);
        // Removes the name so later tests do not see it.
        Preferences::instance()->remove(u"lastname_%1"_s.arg(f.anna.id));
    }
};

QTEST_GUILESS_MAIN(TstContactsScreenStartup)
#include "tst_contacts_screen_startup.moc"

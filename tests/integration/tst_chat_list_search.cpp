/*
 * Drives ContactsScreenState and its chat-list, selection and search parts against the in-process
 * service that MainWindowFixture starts. initTestCase adds a user who has no chat with the
 * signed-in user, seeds three messages from Anna and one to Boris, and the tests then reach their
 * results through the state's models and the harness's request records. init resets the fixture,
 * reloads the contacts and builds a fresh screen state with a 1 ms search debounce. cleanup
 * destroys that state and erases every preference, so names stored by one data row are gone before
 * the next.
 */
#include "main_window_fixture.h"

#include "presentation/screens/contacts_screen_state.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The chat list's local names, read counters and search against the in-process service.
class TstChatListSearch : public QObject
{
    Q_OBJECT

    MainWindowFixture f;
    // Rebuilt in init for each test, so search, selection and local-name state never carry over
    // between tests.
    std::unique_ptr<ContactsScreenState> m_state;
    ServiceHarness::TestUser m_annaLee; // matches "анн" without a chat

    // Reduces a contact list to its ids in list order, so a comparison checks both which contacts
    // are present and their order.
    static QList<qint64> ids(const QList<Contact> &list)
    {
        QList<qint64> out;
        for (const Contact &c : list)
            out.append(c.id());
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(f.start());
        // Her first name contains the search text "анн", but she has no messages with the
        // signed-in user, so search must list her among users and not among chats.
        m_annaLee = f.harness.createUser({.username = u"annalee"_s, .firstName = u"Аннушка"_s});
        // One fixed base time with one-second steps gives the seeded messages a definite order.
        const QDateTime t(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        // These three messages from Anna give her chat an unread count of 3, which
        // messageReadLowersTheCountOnceEach counts down to zero.
        f.store(f.anna, f.me, u"раз"_s, t);
        f.store(f.anna, f.me, u"два"_s, t.addSecs(1));
        f.store(f.anna, f.me, u"три"_s, t.addSecs(2));
        // This message gives Boris a chat, which makes his chat the only chat match for the query
        // "бор" in the failing and superseded search tests.
        f.store(f.me, f.boris, u"привет"_s, t.addSecs(3));
    }

    void init()
    {
        // The fixture is reset before loadContacts, so each test reads the contact list fresh from
        // the service.
        f.reset();
        awaitTask(f.provider->loadContacts());
        m_state = std::make_unique<ContactsScreenState>();
        m_state->setWindowSize(1400, 900);
        // A 1 ms debounce lets onSearchQueryChanged start its search almost at once, so the QTRY_
        // checks see the outcome well within their timeout.
        m_state->search().searchDebounceDelay = 1ms;
    }

    void cleanup()
    {
        m_state.reset();
        // Removing every key also drops the firstname_/lastname_ entries written by localNames;
        // otherwise a later row would still see an earlier row's names.
        for (const QString &key : Preferences::instance()->keys())
            Preferences::instance()->remove(key);
    }

    // An empty optional stores nothing. hasName says whether loadLocalNames registers a name for
    // Anna, and row gives her row's display name. Traced: " Аня " alone is trimmed to "Аня". A
    // first and a last name are joined by a space. Two empty strings still register a name, but
    // the row falls back to the service name "Анна Петрова".
    void localNames_data()
    {
        QTest::addColumn<std::optional<QString>>("first");
        QTest::addColumn<std::optional<QString>>("last");
        QTest::addColumn<bool>("hasName");
        QTest::addColumn<QString>("row");
        using O = std::optional<QString>;
        QTest::newRow("first only") << O(u" Аня "_s) << O() << true << u"Аня"_s;
        QTest::newRow("both") << O(u"Аня"_s) << O(u"П."_s) << true << u"Аня П."_s;
        QTest::newRow("empty pair falls back") << O(u""_s) << O(u""_s) << true << u"Анна Петрова"_s;
        QTest::newRow("none") << O() << O() << false << u"Анна Петрова"_s;
    }

    void localNames()
    {
        QFETCH(std::optional<QString>, first);
        QFETCH(std::optional<QString>, last);
        QFETCH(bool, hasName);
        QFETCH(QString, row);
        // Preference keys are a prefix followed by Anna's id in decimal.
        const QString id = QString::number(f.anna.id);
        if (first)
            Preferences::instance()->setString(u"firstname_"_s + id, *first);
        if (last)
            Preferences::instance()->setString(u"lastname_"_s + id, *last);
        // Names are read from preferences only when loadLocalNames runs, so this call must come
        // after the writes.
        m_state->chatList().loadLocalNames();
        QCOMPARE(m_state->chatList().localNames().contains(f.anna.id), hasName);
        QAbstractItemModel *rows = m_state->chatRows();
        bool seen = false;
        for (int i = 0; i < rows->rowCount(); ++i) {
            const QModelIndex index = rows->index(i, 0);
            // Roles are looked up by their names through roleNames, so the test does not depend on
            // role numbers.
            if (rows->data(index, rows->roleNames().key("userId")).toLongLong() == f.anna.id) {
                QCOMPARE(rows->data(index, rows->roleNames().key("displayName")).toString(), row);
                seen = true;
            }
        }
        // Fails when Anna's chat has no row at all, which the loop alone would not catch.
        QVERIFY(seen);
    }

    void messageReadLowersTheCountOnceEach()
    {
        // Precondition: the three messages seeded from Anna are all unread.
        QCOMPARE(f.find(f.anna.id)->unreadCount(), 3);
        m_state->selection().selectContact(*f.find(f.anna.id));
        // Each read lowers both the screen's local counter and the contact's unread count by one:
        // 3 to 2 to 1 to 0.
        for (qint64 expected : {2, 1, 0}) {
            awaitTask(m_state->selection().onMessageRead(f.anna.id, std::nullopt));
            QCOMPARE(m_state->selection().localUnreadCounts().value(f.anna.id), expected);
            QCOMPARE(f.find(f.anna.id)->unreadCount(), expected);
        }
        // Clearing the records lets userFetches count only what the next read causes.
        f.harness.clearRecords();
        // A read at zero keeps the count at 0 instead of going below it, and it asks the service
        // for no user record.
        awaitTask(m_state->selection().onMessageRead(f.anna.id, std::nullopt));
        QCOMPARE(f.find(f.anna.id)->unreadCount(), 0);
        QCOMPARE(f.userFetches(f.anna), 0);
        // Selecting the chat again forgets the counter.
        m_state->selection().selectContact(*f.find(f.anna.id));
        QVERIFY(!m_state->selection().localUnreadCounts().contains(f.anna.id));
    }

    // Users whose chat matches are listed only as chats; the signed-in user never.
    void searchSplitsChatsAndUsers()
    {
        // The query is trimmed and matched without regard to case: "  АНН " finds Anna's chat and
        // the chatless "Аннушка" among users.
        awaitTask(m_state->search().executeSearch(u"  АНН "_s));
        QVERIFY(!m_state->search().searchError());
        QCOMPARE(ids(m_state->search().searchChatResults()), QList<qint64>{f.anna.id});
        QCOMPARE(ids(m_state->search().searchUserResults()), QList<qint64>{m_annaLee.id});

        // "Я" is the signed-in user's first name: a match, but never a result.
        awaitTask(m_state->search().executeSearch(u"я"_s));
        QVERIFY(!ids(m_state->search().searchUserResults()).contains(f.me.id));

        // This goes through the debounced path, so the view is polled until the search has
        // finished.
        m_state->onSearchQueryChanged(u"анн"_s);
        QTRY_COMPARE(m_state->searchView(), ContactsScreenState::SearchView::ResultsView);
        const QVariantList items = m_state->searchItems();
        // The items form one flat list: index 0 is the chats heading, 1 is Anna's chat, 2 is the
        // users heading, and 3 is "Аннушка", whose subtitle is her username prefixed with @.
        QCOMPARE(items.first().toMap().value(u"title"_s).toString(), u"Активные чаты"_s);
        QCOMPARE(items.at(2).toMap().value(u"title"_s).toString(), u"Пользователи"_s);
        QCOMPARE(items.at(3).toMap().value(u"subtitle"_s).toString(), u"@annalee"_s);
        QCOMPARE(items.at(3).toMap().value(u"kind"_s).toString(), u"user"_s);

        // A tap on a user without a chat opens it and leaves search mode.
        m_state->toggleSearchMode(true);
        m_state->selectSearchResult(m_annaLee.id);
        QCOMPARE(m_state->selection().selectedContact()->id(), m_annaLee.id);
        QVERIFY(!m_state->isSearchMode());
        QVERIFY(m_state->searchQuery().isEmpty());
    }

    void debounceAndShortQueries()
    {
        QSignalSpy changed(m_state.get(), &ContactsScreenState::changed);
        m_state->onSearchQueryChanged(u"b"_s);
        // A one-letter query shows TooShortView at once, before any answer comes back.
        QCOMPARE(m_state->searchView(), ContactsScreenState::SearchView::TooShortView);
        // Both requests go out even for one character.
        QVERIFY(f.harness.waitForRequest(u"GET"_s, u"/users/all"_s));
        QTRY_VERIFY(!m_state->search().isSearching());
        // Even after the search has ended and its results have arrived, a one-letter query still
        // shows TooShortView.
        QCOMPARE(m_state->searchView(), ContactsScreenState::SearchView::TooShortView);
        m_state->onSearchQueryChanged(u"zzzz"_s);
        // A query long enough to search, with no match, ends in NothingView.
        QTRY_COMPARE(m_state->searchView(), ContactsScreenState::SearchView::NothingView);
    }

    void failingUserListShowsTheError()
    {
        // Only the next /users/all request fails with status 500; the later retry gets a normal
        // answer.
        f.harness.failNext(u"/users/all"_s, 500);
        awaitTask(m_state->search().executeSearch(u"бор"_s));
        // When the user list fails, the whole search fails: the view is ErrorView, and the chat
        // results stay empty as well as the user results.
        QCOMPARE(m_state->searchView(), ContactsScreenState::SearchView::ErrorView);
        QCOMPARE(m_state->searchErrorText(), u"Ошибка поиска: Exception: Failed to load contacts"_s);
        QVERIFY(m_state->search().searchChatResults().isEmpty());
        QVERIFY(m_state->search().searchUserResults().isEmpty());
        // The next search tries again.
        awaitTask(m_state->search().executeSearch(u"бор"_s));
        QCOMPARE(ids(m_state->search().searchChatResults()), QList<qint64>{f.boris.id});
    }

    // A search overtaken by a newer one keeps none of its answer; the newer one asks once the
    // older is back, so a slow service has one search out at a time, however many pauses the
    // typing makes.
    void supersededSearchIsDropped_data()
    {
        QTest::addColumn<QStringList>("overtaking"); // asked while the first is out, in order
        QTest::newRow("one") << QStringList{u"бор"_s};
        QTest::newRow("three") << QStringList{u"б"_s, u"бо"_s, u"бор"_s};
    }
    void supersededSearchIsDropped()
    {
        QFETCH(QStringList, overtaking);
        // Every /users/all answer is held until it is released, so the first search stays
        // outstanding.
        f.harness.holdAnswers(u"/users/all"_s);
        auto slow = m_state->search().executeSearch(u"анн"_s);
        // Waiting until the service holds the first request makes the newer searches start
        // strictly after it was sent.
        QVERIFY(f.harness.waitForHeld(u"/users/all"_s));
        std::vector<QCoro::Task<void>> newer;
        for (const QString &text : overtaking)
            newer.push_back(m_state->search().executeSearch(text));
        // Gives any newer search time to send its own request; the counts that follow show that
        // none did while the first was held.
        QTest::qWait(100);
        QCOMPARE(f.harness.service().heldAnswerCount(u"/users/all"_s), 1);
        QCOMPARE(f.harness.requests(u"GET"_s, u"/users/all"_s).size(), 1);
        QVERIFY(m_state->search().isSearching());
        // Releasing the single held answer ends the first search, and after that the last query
        // sends its request.
        QCOMPARE(f.harness.releaseAnswers(u"/users/all"_s), 1);
        awaitTask(std::move(slow));
        for (QCoro::Task<void> &task : newer)
            awaitTask(std::move(task));
        QVERIFY(!m_state->search().isSearching());
        // Only the newest query's answer remains: Boris's chat for "бор". The "анн" answer, with
        // Аннушка among its users, is dropped.
        QCOMPARE(ids(m_state->search().searchChatResults()), QList<qint64>{f.boris.id});
        QVERIFY(m_state->search().searchUserResults().isEmpty());
        // There are two requests in all, whether one query or three overtook the first, so the
        // intermediate "б" and "бо" never reach the service.
        QCOMPARE(f.harness.requests(u"GET"_s, u"/users/all"_s).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstChatListSearch)
#include "tst_chat_list_search.moc"

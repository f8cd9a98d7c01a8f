/*
 * Integration tests of the chat history loader. Each test seeds a conversation of its own in the
 * in-process service through the fixture's harness, derives that chat's key with CryptoService and
 * opens a ChatScreenState. It then checks four things: what ChatHistory requested, what the
 * MessageListModel holds, the paging flags and scroll signals, and what LocalDbService stored. The
 * fixture is started once and reset before each test, and init deletes the database file so every
 * test begins with an empty cache. Helpers build chats, contacts and raw JSON items, and open
 * screens with 1 ms delays so their timers fire at once; LogCapture collects log lines for checks.
 */
#include "main_window_fixture.h"

#include "data/datasources/local_db_service.h"
#include "domain/services/api_service.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/decrypted_files.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/message_actions.h"
#include "presentation/screens/chat/message_list_model.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Lines the code under test writes, for checks of what it logs and never logs.
class LogCapture
{
public:
    // Points the static list pointer at this capture before installing the handler, so the first
    // message already lands here; the handler it replaces is kept for the destructor.
    LogCapture()
    {
        s_lines = &m_lines;
        // The lambda captures nothing so it converts to the plain function pointer the handler
        // slot takes; it reaches the list only through the static pointer, and ignores the message
        // type, so every level is recorded.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (s_lines)
                s_lines->append(text);
        });
    }
    // Puts the earlier handler back first, then drops the pointer; the null check in the handler
    // covers any message that still arrives after that.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    // True when any captured line contains the given part as a substring, so a check can name only
    // the fixed start of a line whose end carries an error text.
    bool contains(const QString &part) const
    {
        return std::any_of(m_lines.cbegin(), m_lines.cend(), [&](const QString &l) { return l.contains(part); });
    }
    const QStringList &lines() const { return m_lines; }

private:
    // Static because the handler cannot capture; only one capture can be active at a time, since a
    // second one would take the pointer over and null it on destruction.
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

// Lists the model's ids in model order, with -1 for items that have no service id yet, such as an
// own message still on its way: service ids 5 and 6 plus an unconfirmed own message give {5, 6,
// -1}.
QList<qint64> idsOf(const MessageListModel &model)
{
    QList<qint64> ids;
    for (qsizetype i = 0; i < model.count(); ++i)
        ids.append(model.at(i).id().value_or(-1));
    return ids;
}

} // namespace

// The conversation's history against the in-process service and a real database file: each test
// talks with a partner of its own.
class TstChatHistory : public QObject
{
    Q_OBJECT

    MainWindowFixture f;
    // Encrypts seeded contents with each chat's key and derives those keys, so the content the
    // service hands back decrypts in the screen.
    CryptoService m_crypto;
    // Fixed UTC start of every seeded timeline; seeded messages sit a minute apart from it.
    QDateTime m_start = QDateTime(QDate(2026, 4, 1), QTime(8, 0), Qt::UTC);

    // One conversation: the partner user, the key shared with them and the service ids of what was
    // seeded.
    struct Chat
    {
        ServiceHarness::TestUser peer;
        QByteArray key;
        // Index i is the i-th message seeded into this chat, across all seed and seedBroken calls.
        QList<qint64> ids; // oldest first
    };

    // Creates a partner with keys and derives the shared secret from the signed-in user's private
    // key and the partner's public key.
    Chat newChat()
    {
        Chat chat;
        chat.peer = f.harness.createUser({.firstName = u"Собеседник"_s, .withKeys = true});
        chat.key = awaitTask(m_crypto.deriveSharedSecret(f.me.privateKey, chat.peer.publicKey));
        return chat;
    }

    // Stored by the service, alternating senders, a minute apart; those from unreadFrom on that the
    // peer sent are unread.
    void seed(Chat &chat, int count, int unreadFrom = -1)
    {
        // Even indexes come from the peer, odd ones from the signed-in user: with unreadFrom 50
        // message 50 is unread, 51 is the user's own and read, and 52 is unread again.
        for (int i = 0; i < count; ++i) {
            devservice::StoredMessage m;
            const bool mine = i % 2 == 1;
            m.senderId = mine ? f.me.id : chat.peer.id;
            m.receiverId = mine ? chat.peer.id : f.me.id;
            m.content = awaitTask(m_crypto.encryptMessage(u"Сообщение %1"_s.arg(i), chat.key));
            m.content50 = m.content;
            // The minute offset counts the chat's ids so far, not i, so a second call continues
            // the timeline: 25 seeded, one broken, then 35 more gives minutes 0 to 60 with no
            // repeats.
            m.timestamp = m_start.addSecs(60 * chat.ids.size());
            m.deliveredAt = m.timestamp;
            // With unreadFrom -1 every message is read; otherwise only the peer's messages from
            // unreadFrom on lack a read time.
            if (unreadFrom < 0 || i < unreadFrom || mine)
                m.readAt = m.timestamp.addSecs(5);
            // The service assigns the id; appending keeps chat.ids in the same order as the
            // timestamps.
            chat.ids.append(f.harness.service().insertMessage(m));
        }
    }

    // A message whose content is no ciphertext of this chat.
    qint64 seedBroken(Chat &chat)
    {
        // Sent by the peer, with no delivery or read time.
        devservice::StoredMessage m;
        m.senderId = chat.peer.id;
        m.receiverId = f.me.id;
        // A fixed string that is no ciphertext under this chat's key, so decrypting it fails.
        m.content = u"bm90IGEgY2lwaGVydGV4dA=="_s;
        // Placed on the same minute timeline as seed, so it falls between the messages seeded
        // before and after it.
        m.timestamp = m_start.addSecs(60 * chat.ids.size());
        const qint64 id = f.harness.service().insertMessage(m);
        chat.ids.append(id);
        return id;
    }

    // The contact the screen opens with; firstUnread becomes its first unread message id, which
    // the history uses as the page anchor, and withKey false leaves the public key unset so the
    // key must be fetched first.
    Contact contactOf(const Chat &chat, std::optional<qint64> firstUnread = std::nullopt, bool withKey = true)
    {
        Contact::Fields c;
        c.id = chat.peer.id;
        c.username = chat.peer.username;
        c.name = u"Собеседник"_s;
        if (withKey)
            c.publicKey = chat.peer.publicKey;
        c.firstUnreadMessageId = firstUnread;
        return Contact(c);
    }

    // The request path the harness records, holds, delays or answers differently for this chat.
    QString historyPath(const Chat &chat) const { return u"/messages/history/%1"_s.arg(chat.peer.id); }

    // Shortens the anchor scroll and read check delays to 1 ms and marks the list as attached,
    // then spies on historyLoaded before open() so a quick load is not missed.
    std::unique_ptr<ChatScreenState> open(const Contact &contact, bool waitForLoad = true)
    {
        auto state = std::make_unique<ChatScreenState>();
        state->history()->anchorScrollDelay = 1ms;
        state->history()->readCheckDelay = 1ms;
        state->history()->setListAttached(true);
        state->setContact(contact);
        QSignalSpy loaded(state->history(), &ChatHistory::historyLoaded);
        state->open();
        // A load that does not end within 10 s only logs a warning; the caller's own checks then
        // report what is missing.
        if (waitForLoad && !loaded.wait(10000))
            qWarning("the first load did not end");
        return state;
    }

    // A first visit stores the page; it reads nothing, so the marks stay the service's.
    bool visitOnce(const Chat &chat)
    {
        // Opened without waiting, then waited on here; the screen is destroyed on return, leaving
        // only the stored rows behind.
        auto first = open(contactOf(chat), false);
        // With no initial read check the first placement reads nothing, so the stored and served
        // marks stay as seeded.
        first->history()->initialReadCheck = {};
        QSignalSpy loaded(first->history(), &ChatHistory::historyLoaded);
        return loaded.wait(10000);
    }

    // The rows LocalDbService holds for this partner and the signed-in user.
    QList<QVariantMap> storedRows(const Chat &chat)
    {
        return awaitTask(LocalDbService::instance()->getMessages(chat.peer.id, f.me.id));
    }

    // One history item as the service sends it, from the peer to the signed-in user, with its text
    // encrypted under the chat's key and its time written by DevService::isoTime.
    QJsonObject item(qint64 id, const Chat &chat, const QString &text, const QDateTime &utc)
    {
        return QJsonObject{{u"id"_s, id},
                           {u"sender_id"_s, chat.peer.id},
                           {u"receiver_id"_s, f.me.id},
                           {u"content"_s, awaitTask(m_crypto.encryptMessage(text, chat.key))},
                           {u"timestamp"_s, devservice::DevService::isoTime(utc)},
                           {u"message_type"_s, u"text"_s}};
    }

private slots:
    // The database lives in the fixture's folder, so init can delete it by path.
    void initTestCase()
    {
        QVERIFY(f.start());
        LocalDbService::setDatabaseFolder(f.folder.path());
    }

    // Installs the local database factory the screen asks for, then deletes the file so no rows
    // from an earlier test show.
    void init()
    {
        f.reset();
        ScreenEnvironment::current().localDb = [] { return LocalDbService::instance(); };
        awaitTask(LocalDbService::deleteDatabase(f.folder.filePath(LocalDbService::fileName)));
    }

    // Clears the factory so nothing outside these tests reaches the database through it.
    void cleanup() { ScreenEnvironment::current().localDb = {}; }

    // The first page: the window it asks for, what it shows, where the loaders stand and where the
    // list goes next.
    void firstPage_data()
    {
        // The counts in each row follow from 20 items asked on each side of the anchor, or the
        // newest 20 when there is no anchor.
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("unreadFrom"); // -1: nothing unread
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("older");
        QTest::addColumn<bool>("newer");
        // Without an anchor the newest 20 show; a full page of 20 keeps the older end open, as in
        // the 20-message row, while 19 close it.
        QTest::newRow("nothing unread, 30 messages") << 30 << -1 << 20 << true << false;
        QTest::newRow("nothing unread, exactly 20") << 20 << -1 << 20 << true << false;
        QTest::newRow("nothing unread, 19") << 19 << -1 << 19 << false << false;
        QTest::newRow("nothing unread, empty chat") << 0 << -1 << 0 << false << false;
        // Around an anchor: at 50 of 100 it is 20 before, the anchor and 20 after, 41 in all with
        // both ends open; at 90 there are only 9 after, so 30 show and the newer end closes.
        QTest::newRow("unread in the middle") << 100 << 50 << 41 << true << true;
        QTest::newRow("unread near the newest") << 100 << 90 << 30 << true << false;
        // At 6 only 6 come before, so 6 + 1 + 20 = 27 show and the older end closes; at 0 it is 0
        // + 1 + 20 = 21.
        QTest::newRow("unread near the oldest") << 100 << 6 << 27 << false << true;
        QTest::newRow("the first message unread") << 30 << 0 << 21 << false << true;
    }
    void firstPage()
    {
        QFETCH(int, total);
        QFETCH(int, unreadFrom);
        QFETCH(int, shown);
        QFETCH(bool, older);
        QFETCH(bool, newer);
        Chat chat = newChat();
        seed(chat, total, unreadFrom);
        // The anchor is the first unread message, present only when something was seeded unread.
        std::optional<qint64> anchor;
        if (unreadFrom >= 0)
            anchor = chat.ids[unreadFrom];

        auto state = std::make_unique<ChatScreenState>();
        ChatHistory *history = state->history();
        history->anchorScrollDelay = 1ms;
        history->readCheckDelay = 1ms;
        history->setListAttached(true);
        // Both spies are made before open() so signals from the first placement are counted.
        QSignalSpy jumps(history, &ChatHistory::jumpToIndexRequested);
        QSignalSpy scrolls(history, &ChatHistory::scrollToIndexRequested);
        int readChecks = 0;
        // Counts initial read checks instead of reading, so the test sees how many ran.
        history->initialReadCheck = [&] { ++readChecks; };
        state->setContact(contactOf(chat, anchor));
        QSignalSpy loaded(history, &ChatHistory::historyLoaded);
        state->open();
        QVERIFY(loaded.wait());
        // historyLoaded's first argument is true when the first page came from the service.
        QCOMPARE(loaded.first().first().toBool(), true);

        // Exactly one history request for the first page.
        const auto requests = f.harness.requests(u"GET"_s, historyPath(chat));
        QCOMPARE(requests.size(), 1);
        const QUrlQuery &query = requests.first().query;
        // The first page asks 20 items on each side; anchor_id goes along only when there is an
        // anchor, carrying its id.
        QCOMPARE(query.queryItemValue(u"limit_before"_s), u"20"_s);
        QCOMPARE(query.queryItemValue(u"limit_after"_s), u"20"_s);
        QCOMPARE(query.hasQueryItem(u"anchor_id"_s), anchor.has_value());
        if (anchor)
            QCOMPARE(query.queryItemValue(u"anchor_id"_s), QString::number(*anchor));

        MessageListModel &model = *state->model();
        QCOMPARE(model.count(), shown);
        QCOMPARE(model.hasMoreOlder(), older);
        QCOMPARE(model.hasMoreNewer(), newer);
        if (shown > 0) {
            // The first shown index is max(0, unreadFrom - 20) with an anchor, so 50 gives 30 and
            // 6 gives 0; without one it is total - shown, so 30 total gives 10.
            const qsizetype first = anchor ? std::max(0, unreadFrom - 20) : total - shown;
            QCOMPARE(idsOf(model), chat.ids.mid(first, shown));
        }
        // The check runs after its 1 ms delay, hence the retrying compare.
        QTRY_COMPARE(readChecks, 1);
        if (anchor) {
            // Centred on the first unread message once the list has it.
            // Placed there with the page, then the centring scroll once the list has it.
            const int index = model.listIndexOf(*model.positionOfId(*anchor));
            // One jump to the anchor's index with 0.5 as its second value, then one scroll request
            // to the same index once the list has it.
            QCOMPARE(jumps.size(), 1);
            QCOMPARE(jumps.first(), (QVariantList{index, 0.5}));
            QTRY_COMPARE(scrolls.size(), 1);
            QCOMPARE(scrolls.first(), (QVariantList{index, 400, 0.5}));
            // No chat list entry appears for this chat while an anchor is shown.
            QVERIFY(!f.find(chat.peer.id)); // the chat's unread count is left to the reads
        } else {
            // At the newest message, and the chat counts as read.
            if (shown > 0) {
                // The jump goes to list index 0 with 0.0, the newest end.
                QTRY_COMPARE(jumps.size(), 1);
                QCOMPARE(jumps.first(), (QVariantList{0, 0.0}));
            }
            // The no-anchor case writes a chat list entry with no unread messages and 0 as its
            // first unread id.
            QTRY_VERIFY(f.find(chat.peer.id));
            QCOMPARE(f.find(chat.peer.id)->unreadCount(), 0);
            QCOMPARE(f.find(chat.peer.id)->firstUnreadMessageId(), std::optional<qint64>(0));
            QVERIFY(scrolls.isEmpty());
        }
        // The page is stored as the service sent it: encrypted.
        const QList<QVariantMap> rows = storedRows(chat);
        // For the 41-item row 40 rows are expected in storage; every other row stores exactly what
        // shows.
        QCOMPARE(rows.size(), std::min(shown, 40));
        for (const QVariantMap &row : rows) {
            // Each stored row's content must equal the service's stored ciphertext, so no
            // decrypted text is written to the database.
            const auto stored = f.harness.service().message(row.value(u"id"_s).toLongLong());
            QVERIFY(stored);
            QCOMPARE(row.value(u"content"_s).toString(), stored->content);
        }
    }

    // The stored conversation shows before the service answers; the answer then replaces it with
    // its own marks and the paging flags.
    void storedRowsShowBeforeADelayedAnswer()
    {
        Chat chat = newChat();
        seed(chat, 30);
        // The first visit stores the newest 20 of the 30 messages.
        QVERIFY(visitOnce(chat));
        QCOMPARE(storedRows(chat).size(), 20);

        // Requests on this path are recorded but not answered until released.
        f.harness.holdAnswers(historyPath(chat));
        // Cleared so waitForRequest waits for this opening's request, not the first visit's.
        f.harness.clearRecords();
        auto state = open(contactOf(chat), false);
        QSignalSpy loaded(state->history(), &ChatHistory::historyLoaded);
        QVERIFY(f.harness.waitForRequest(u"GET"_s, historyPath(chat)));
        // The 20 stored rows show while the request is held and historyLoaded has not fired.
        QTRY_COMPARE(state->model()->count(), 20);
        QVERIFY(loaded.isEmpty());
        QCOMPARE(idsOf(*state->model()), chat.ids.mid(10));
        // Stored rows have no marks: an own message reads as sent until the page says delivered.
        QCOMPARE(state->model()->at(0).status(), MessageStatus::delivered);
        QCOMPARE(state->model()->at(1).status(), MessageStatus::sent);
        f.harness.releaseAnswers(historyPath(chat));
        QVERIFY(loaded.wait());
        QCOMPARE(idsOf(*state->model()), chat.ids.mid(10));
        // Once the page arrives the seeded read time turns the own message to read.
        QCOMPARE(state->model()->at(1).status(), MessageStatus::read);
    }

    // A cache file that is not a database any more is set aside at the first statement: the chat
    // shows the service's page and stores it in a new file.
    void aDamagedCacheFillsAgainFromTheService()
    {
        Chat chat = newChat();
        seed(chat, 30);
        {
            QFile file(f.folder.filePath(LocalDbService::fileName));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 8192 filler bytes overwrite the database file, so opening it fails at the first
            // statement.
            file.write(QByteArray(8192, '\x5a'));
        }
        auto state = open(contactOf(chat));
        QCOMPARE(idsOf(*state->model()), chat.ids.mid(10));
        QCOMPARE(storedRows(chat).size(), 20);
        // Exactly one file in the folder is listed as set aside.
        QCOMPARE(LocalDbService::damagedFiles(f.folder.path()).size(), 1);
    }

    // The service answers "anchor_id" 0: no anchor, so the list goes to the newest message.
    void anchorZeroIsNone()
    {
        Chat chat = newChat();
        seed(chat, 3);
        QJsonArray items;
        for (int i = 0; i < 3; ++i)
            items.append(item(chat.ids[i], chat, u"x"_s, m_start.addSecs(60 * i)));
        // The next request on this path is answered once with status 200 and this body, in place
        // of the service's own page.
        f.harness.failNext(historyPath(chat), 200, 1, {{u"messages"_s, items}, {u"anchor_id"_s, 0}});
        // The contact still names message 1 as first unread, but the answer's anchor 0 decides.
        auto state = open(contactOf(chat, chat.ids[1]));
        QCOMPARE(state->model()->count(), 3);
        // Three items on both sides of nothing close both ends.
        QVERIFY(!state->model()->hasMoreNewer());
        QVERIFY(!state->model()->hasMoreOlder());
        // A chat list entry appears, as in the no-anchor branch of firstPage.
        QTRY_VERIFY(f.find(chat.peer.id));
    }

    // Items the page cannot use are left out: one without a usable id silently, one whose time is
    // no time with a line saying so. One that does not decrypt stays, saying so, as it showed
    // when it came live.
    void badItemsAreDropped()
    {
        Chat chat = newChat();
        QJsonArray items;
        // Six items in order: 901 plain, 902 with a non-numeric id, 903 not decryptable, 904 with
        // no readable time, a bare string, and 905 plain.
        items.append(item(901, chat, u"первое"_s, m_start));
        QJsonObject noId = item(902, chat, u"без номера"_s, m_start.addSecs(60));
        noId[u"id"_s] = u"abc"_s;
        items.append(noId);
        QJsonObject broken = item(903, chat, u"x"_s, m_start.addSecs(120));
        broken[u"content"_s] = u"bm90IGEgY2lwaGVydGV4dA=="_s;
        items.append(broken);
        QJsonObject badTime = item(904, chat, u"x"_s, m_start);
        badTime[u"timestamp"_s] = u"вчера"_s;
        items.append(badTime);
        items.append(u"not an object"_s);
        items.append(item(905, chat, u"последнее"_s, m_start.addSecs(180)));
        f.harness.failNext(historyPath(chat), 200, 1, {{u"messages"_s, items}});

        LogCapture log;
        auto state = open(contactOf(chat));
        // 902, 904 and the bare string are left out; 903 stays between the two readable ones.
        QCOMPARE(idsOf(*state->model()), QList<qint64>({901, 903, 905}));
        QVERIFY2(state->model()->at(1).text().startsWith(u"[не удалось расшифровать: "_s),
                 qPrintable(state->model()->at(1).text()));
        QCOMPARE(state->model()->at(2).text(), u"последнее"_s);
        // Both the undecryptable item and the one with a bad time are logged by id.
        QVERIFY(log.contains(u"Ошибка парсинга/дешифровки сообщения 903: "_s));
        QVERIFY(log.contains(u"Ошибка парсинга/дешифровки сообщения 904: "_s));
        // The item without a usable id leaves no line at all.
        QVERIFY(!log.contains(u"902"_s));
        // Decrypted message texts never reach the log.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(u"первое"_s) && !line.contains(u"последнее"_s), qPrintable(line));
    }

    void undecryptableRowsTakeNoAction_data()
    {
        QTest::addColumn<QString>("action");
        // One data row per action, named as the test's branch below expects.
        for (const char *action : {"edit", "forward", "reply from menu", "reply with swipe"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }

    // The "not decrypted" line is no text of the message: an edit would replace the real text with
    // it, a forward or a reply would carry it. A row that decrypted still takes each action.
    void undecryptableRowsTakeNoAction()
    {
        QFETCH(QString, action);
        Chat chat = newChat();
        QJsonArray items;
        // 911 is the user's own and decrypts; 912 is the user's own but does not decrypt; 913 is
        // the peer's and does not decrypt.
        QJsonObject mine = item(911, chat, u"моё"_s, m_start);
        mine[u"sender_id"_s] = f.me.id;
        mine[u"receiver_id"_s] = chat.peer.id;
        QJsonObject brokenMine = mine;
        brokenMine[u"id"_s] = 912;
        brokenMine[u"content"_s] = u"bm90IGEgY2lwaGVydGV4dA=="_s;
        // A minute later than 911, so the list keeps the three in id order.
        brokenMine[u"timestamp"_s] = devservice::DevService::isoTime(m_start.addSecs(60));
        QJsonObject brokenTheirs = item(913, chat, u"x"_s, m_start.addSecs(120));
        brokenTheirs[u"content"_s] = u"bm90IGEgY2lwaGVydGV4dA=="_s;
        items.append(mine);
        items.append(brokenMine);
        items.append(brokenTheirs);
        f.harness.failNext(historyPath(chat), 200, 1, {{u"messages"_s, items}});
        auto state = open(contactOf(chat));
        QCOMPARE(idsOf(*state->model()), QList<qint64>({911, 912, 913}));

        int edits = 0;
        int picks = 0;
        // Each edit request is counted and the dialog dismissed at once, so the next action starts
        // from no edit.
        QObject::connect(state->actions(), &MessageActions::editDialogRequested, state->actions(),
                         [&] { ++edits; state->actions()->dismissEdit(); });
        // The forward target picker counts its calls and picks nothing, so no forward is sent.
        state->actions()->pickForwardTarget = [&picks]() -> QCoro::Task<std::optional<Contact>> {
            ++picks;
            co_return std::nullopt;
        };
        // Finds the row of the given id, clears any reply first so hasReply reflects this action
        // alone, lets queued work run for 50 ms and returns the running total of edits, picks and
        // a present reply.
        const auto act = [&](qint64 id) {
            int index = 0;
            // The search stops at the matching id or where messageAt returns nothing.
            while (state->model()->messageAt(index) && state->model()->messageAt(index)->id() != id)
                ++index;
            state->clearReply();
            if (action == u"edit"_s)
                emit state->bubbleActionRequested(ChatScreenState::BubbleAction::Edit, index);
            else if (action == u"forward"_s)
                emit state->bubbleActionRequested(ChatScreenState::BubbleAction::Forward, index);
            else if (action == u"reply from menu"_s)
                state->replyFromMenu(index);
            else
                state->replyWithSwipe(index);
            QTest::qWait(50);
            return edits + picks + int(state->hasReply());
        };
        // The totals are cumulative: 0 after both broken rows and 1 after 911 means only the
        // decrypted row took its action, once.
        QCOMPARE(act(912), 0);
        QCOMPARE(act(913), 0);
        QCOMPARE(act(911), 1);
        // The list tells the bubbles which rows those are, so their menus do not offer them.
        const int sealedRole = state->model()->roleNames().key("sealed", -1);
        QList<qint64> sealed;
        for (int i = 0; i < state->model()->rowCount(); ++i) {
            if (state->model()->data(state->model()->index(i), sealedRole).toBool())
                sealed.append(*state->model()->messageAt(i)->id());
        }
        // Rows run from the newest, so 913 comes before 912.
        QCOMPARE(sealed, QList<qint64>({913, 912}));
    }

    // Around an anchor the flags count the items that stand in the conversation, decrypted or not:
    // one broken message among the twenty older ones does not end the paging, and stays.
    void undecryptableItemNearTheAnchor()
    {
        Chat chat = newChat();
        // 25 read messages, the broken one at index 25, then 35 more with the peer's unread, 61
        // ids in all.
        seed(chat, 25);
        const qint64 broken = seedBroken(chat);
        seed(chat, 35, 0);
        // The anchor at index 40 is the peer's, unread; 20 before it reach back to index 20, so
        // the broken one at 25 falls inside the window.
        const qint64 anchor = chat.ids[40];
        auto state = open(contactOf(chat, anchor));
        MessageListModel &model = *state->model();
        QVERIFY(model.containsId(broken));
        QCOMPARE(model.count(), 41);
        QVERIFY(model.hasMoreOlder());
        QVERIFY(model.hasMoreNewer());
        // Paging goes on to the first message.
        awaitTask(state->history()->loadOlderMessages());
        awaitTask(state->history()->loadOlderMessages());
        QCOMPARE(idsOf(model), chat.ids);
        QVERIFY(!model.hasMoreOlder());
    }

    // Scrolling up pages until the first message; each page once, never one at a time twice.
    void olderPagesReachTheFirstMessage()
    {
        Chat chat = newChat();
        seed(chat, 65);
        auto state = open(contactOf(chat));
        MessageListModel &model = *state->model();
        ChatHistory &history = *state->history();
        QCOMPARE(model.count(), 20);
        int pages = 0;
        // The cap of 10 only stops the loop should the older end never close.
        while (model.hasMoreOlder() && pages < 10) {
            auto first = history.loadOlderMessages();
            // Started while the first is still running, this call returns without a request of its
            // own.
            auto second = history.loadOlderMessages(); // at most one request per direction
            awaitTask(std::move(first));
            awaitTask(std::move(second));
            ++pages;
        }
        // 65 messages: the first page holds 45 to 64, then pages of 25 to 44 and 5 to 24, and a
        // last one of 0 to 4 whose 5 items close the older end.
        QCOMPARE(idsOf(model), chat.ids);
        QVERIFY(!history.isLoadingOlder());
        // One request for the first page and one per loop turn, so no page was asked twice.
        QCOMPARE(f.harness.requests(u"GET"_s, historyPath(chat)).size(), 1 + pages);
        // Pages loaded while scrolling are not stored.
        QCOMPARE(awaitTask(LocalDbService::instance()->getMessages(chat.peer.id, f.me.id, chat.ids[0])).size(), 0);
    }

    // An older page of 19 items is the oldest one; an empty page ends the older end too.
    void shortAndEmptyOlderPages_data()
    {
        QTest::addColumn<int>("pageItems");
        QTest::newRow("19 items") << 19;
        QTest::newRow("no items") << 0;
        QTest::newRow("20 items") << 20;
    }
    void shortAndEmptyOlderPages()
    {
        QFETCH(int, pageItems);
        Chat chat = newChat();
        // Exactly 20 messages, a full first page, so the older end starts open.
        seed(chat, 20);
        auto state = open(contactOf(chat));
        MessageListModel &model = *state->model();
        QVERIFY(model.hasMoreOlder());
        QJsonArray items;
        for (int i = 0; i < pageItems; ++i)
            items.append(item(100000 + i, chat, u"старое"_s, m_start.addSecs(-3600 + 60 * i)));
        f.harness.failNext(historyPath(chat), 200, 1, {{u"messages"_s, items}});
        awaitTask(state->history()->loadOlderMessages());
        const auto request = f.harness.requests(u"GET"_s, historyPath(chat)).last();
        // The older request anchors on the oldest shown id and asks 20 before and none after.
        QCOMPARE(request.query.queryItemValue(u"anchor_id"_s), QString::number(chat.ids[0]));
        QCOMPARE(request.query.queryItemValue(u"limit_before"_s), u"20"_s);
        QCOMPARE(request.query.queryItemValue(u"limit_after"_s), u"0"_s);
        QCOMPARE(model.count(), 20 + pageItems);
        QCOMPARE(model.hasMoreOlder(), pageItems >= 20);
        // While the older end stays open the list has one row more than the model, the loader row:
        // 41 after a full page, 39 after 19 items.
        QCOMPARE(model.rowCount(), int(model.count()) + (pageItems >= 20 ? 1 : 0));
    }

    // In history mode newer pages load until one brings fewer than 20 items.
    void newerPagesEndHistoryMode()
    {
        Chat chat = newChat();
        // 95 messages with the peer's from index 20 on unread; the window around index 20 ends at
        // index 40.
        seed(chat, 95, 20);
        auto state = open(contactOf(chat, chat.ids[20]));
        MessageListModel &model = *state->model();
        ChatHistory &history = *state->history();
        QVERIFY(model.hasMoreNewer());
        // The newer end's loader row stands at list index 0 while that end is open.
        QCOMPARE(model.kindAt(0), MessageListModel::ItemKind::NewerLoader);
        int pages = 0;
        // Newer pages bring 41 to 60, 61 to 80, then 81 to 94, whose 14 items end the loop after
        // three turns.
        while (model.hasMoreNewer() && pages < 10) {
            awaitTask(history.loadNewerMessages());
            ++pages;
        }
        QCOMPARE(idsOf(model), chat.ids);
        QCOMPARE(model.kindAt(0), MessageListModel::ItemKind::Message);
        const auto request = f.harness.requests(u"GET"_s, historyPath(chat)).last();
        // Newer requests ask nothing before the anchor and 20 after it.
        QCOMPARE(request.query.queryItemValue(u"limit_before"_s), u"0"_s);
        QCOMPARE(request.query.queryItemValue(u"limit_after"_s), u"20"_s);
    }

    // An own message sent while an older window shows stands at the newest end; newer pages go on
    // from the newest message the pages brought, so every message between still comes, once.
    void ownMessageInHistoryMode_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("not confirmed yet") << false;
        QTest::newRow("confirmed, newest id of the chat") << true;
    }
    void ownMessageInHistoryMode()
    {
        QFETCH(bool, confirmed);
        Chat chat = newChat();
        // 60 messages anchored at index 10: the window is 0 to 30 and the newer end stays open.
        seed(chat, 60, 10);
        auto state = open(contactOf(chat, chat.ids[10]));
        MessageListModel &model = *state->model();
        QVERIFY(model.hasMoreNewer());
        // The newest message the pages brought, ids[30], before the own message is appended.
        const qint64 windowEnd = model.at(model.count() - 1).id().value_or(-1);
        MessageModel::Fields own;
        own.tempId = 1760000000000;
        own.senderId = f.me.id;
        own.receiverId = chat.peer.id;
        own.isMe = true;
        own.text = u"моё"_s;
        own.createdAt = QDateTime::currentDateTime();
        own.status = MessageStatus::sending;
        // A confirmed message is stored by the service with the chat's newest id, so a newer page
        // also brings it.
        if (confirmed) {
            devservice::StoredMessage m;
            m.senderId = f.me.id;
            m.receiverId = chat.peer.id;
            m.content = awaitTask(m_crypto.encryptMessage(own.text, chat.key));
            m.timestamp = QDateTime::currentDateTimeUtc();
            own.id = f.harness.service().insertMessage(m);
            own.status = MessageStatus::sent;
        }
        // Appended at the newest end of the model, past the end of the window.
        model.append({MessageModel(own)});
        f.harness.clearRecords();

        awaitTask(state->history()->loadNewerMessages());
        const auto requests = f.harness.requests(u"GET"_s, historyPath(chat));
        QCOMPARE(requests.size(), 1);
        // The newer request anchors on the window's end, not on the own message.
        QCOMPARE(requests.first().query.queryItemValue(u"anchor_id"_s), QString::number(windowEnd));
        for (int pages = 0; model.hasMoreNewer() && pages < 10; ++pages)
            awaitTask(state->history()->loadNewerMessages());
        QVERIFY(!model.hasMoreNewer());
        QList<qint64> expected = chat.ids;
        // Every seeded id in order, then the own message: -1 while unconfirmed, its service id
        // once when confirmed.
        expected.append(confirmed ? *own.id : -1);
        QCOMPARE(idsOf(model), expected);
        // The newest item is still the appended one, carrying its temporary id.
        QCOMPARE(model.at(model.count() - 1).tempId(), own.tempId);
    }

    // The system chat's key is empty, and known: it pages like any other chat, older and newer.
    void systemChatPages_data()
    {
        QTest::addColumn<bool>("openedAtUnread");
        QTest::newRow("older pages") << false;
        QTest::newRow("opened at an unread broadcast with 20 newer") << true;
    }
    void systemChatPages()
    {
        QFETCH(bool, openedAtUnread);
        // The system chat is the one chat every test shares: it starts and ends empty.
        ApiService api;
        // The system chat is emptied before seeding, and the guard empties it again at scope exit
        // even when a check returns early.
        QVERIFY(awaitTask(api.deleteAllMessages()));
        const auto emptied = qScopeGuard([&] { awaitTask(api.deleteAllMessages()); });
        QList<qint64> ids;
        for (int i = 0; i < 30; ++i) {
            devservice::StoredMessage m;
            // Sender 0 with the user as receiver, in plain text, as the system chat's messages
            // are.
            m.senderId = 0;
            m.receiverId = f.me.id;
            m.content = u"Рассылка %1"_s.arg(i);
            m.timestamp = m_start.addSecs(60 * i);
            m.deliveredAt = m.timestamp;
            // Opened at an unread broadcast, messages 9 to 29 are unread; otherwise all are read.
            if (!openedAtUnread || i < 9)
                m.readAt = m.timestamp.addSecs(5);
            ids.append(f.harness.service().insertMessage(m));
        }
        Contact::Fields c;
        c.id = 0;
        c.username = u"system"_s;
        c.name = u"Системные"_s;
        c.surname = u"уведомления"_s;
        if (openedAtUnread)
            c.firstUnreadMessageId = ids[9];
        // The system contact is opened without a public key, yet the screen holds a chat key for
        // it.
        auto state = open(Contact(c));
        MessageListModel &model = *state->model();
        QVERIFY(state->hasChatKey());
        // At index 9: 9 before, the anchor and exactly 20 after, so only the newer end is open;
        // without an anchor the newest 20 leave ids 0 to 9 older.
        QCOMPARE(model.hasMoreNewer(), openedAtUnread);
        QCOMPARE(model.hasMoreOlder(), !openedAtUnread);
        const int before = f.harness.requests(u"GET"_s, u"/messages/history/0"_s).size();
        // One page closes the open end either way: the newer page after id 29 is empty, the older
        // one brings ids 0 to 9, fewer than 20.
        if (openedAtUnread)
            awaitTask(state->history()->loadNewerMessages());
        else
            awaitTask(state->history()->loadOlderMessages());
        QCOMPARE(f.harness.requests(u"GET"_s, u"/messages/history/0"_s).size(), before + 1);
        QCOMPARE(idsOf(model), ids);
        QVERIFY(!model.hasMoreNewer());
        QVERIFY(!model.hasMoreOlder());
        QCOMPARE(model.at(29).text(), u"Рассылка 29"_s);
    }

    // A failed page changes nothing but its loading flag; the next scroll tries again.
    void failedPagesAreRetried()
    {
        Chat chat = newChat();
        seed(chat, 45);
        // The first opening stores ids 25 to 44; its screen is destroyed at the end of the
        // statement.
        open(contactOf(chat));
        // Opened again with the first page failing: the stored rows stay, the older end open.
        f.harness.failNext(historyPath(chat), 500);
        LogCapture log;
        auto state = open(contactOf(chat));
        MessageListModel &model = *state->model();
        QVERIFY(log.contains(u"Ошибка загрузки истории: "_s));
        // The stored rows still show and the older end stays open for scrolling.
        QCOMPARE(idsOf(model), chat.ids.mid(25));
        QVERIFY(model.hasMoreOlder());

        f.harness.failNext(historyPath(chat), 500);
        awaitTask(state->history()->loadOlderMessages());
        QVERIFY(log.contains(u"Ошибка загрузки старых сообщений: "_s));
        QVERIFY(!state->history()->isLoadingOlder());
        QVERIFY(model.hasMoreOlder());
        // A failed older page leaves the 20 rows as they were.
        QCOMPARE(model.count(), 20);
        awaitTask(state->history()->loadOlderMessages());
        // The retry anchors on ids[25] and brings ids 5 to 24 in front of the stored ones.
        QCOMPARE(idsOf(model), chat.ids.mid(5));
    }

    // The first page read whatever the status: an answer with a page is merged, one with only an
    // error leaves the list resting at the stored rows. Either way the list is placed, so what
    // shows is read; the whole chat is read at once only over the service's page.
    void firstPageStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withPage");
        QTest::newRow("500 with a detail") << 500 << false;
        QTest::newRow("404 with a detail") << 404 << false;
        QTest::newRow("206 with a page") << 206 << true;
        QTest::newRow("500 with a page") << 500 << true;
    }
    void firstPageStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, withPage);
        Chat chat = newChat();
        // Four read messages, stored by one visit.
        seed(chat, 4);
        QVERIFY(visitOnce(chat));
        QTRY_VERIFY(f.find(chat.peer.id));
        // The chat list entry now counts 3 unread, a count only a page from the service clears.
        awaitTask(f.provider->updateContact(chat.peer.id, {.unreadCount = 3}));
        // A fifth message, from the peer and unread, newer than any stored row.
        seed(chat, 1, 0); // newer than the stored rows, unread
        // Without a page the body only carries an error detail; with one it carries all five
        // items.
        QJsonObject body{{u"detail"_s, u"Сбой"_s}};
        if (withPage) {
            QJsonArray items;
            for (qsizetype i = 0; i < chat.ids.size(); ++i)
                items.append(item(chat.ids[i], chat, u"Сообщение %1"_s.arg(i), m_start.addSecs(60 * i)));
            body = {{u"messages"_s, items}};
        }
        // The chosen status goes with the body, so a page can come under 206 or 500 too.
        f.harness.failNext(historyPath(chat), status, 1, body);

        auto state = std::make_unique<ChatScreenState>();
        ChatHistory &history = *state->history();
        history.anchorScrollDelay = 1ms;
        history.readCheckDelay = 1ms;
        history.setListAttached(true);
        int initialChecks = 0;
        int bottomChecks = 0;
        history.initialReadCheck = [&] { ++initialChecks; };
        history.bottomReadCheck = [&] { ++bottomChecks; };
        QSignalSpy jumps(&history, &ChatHistory::jumpToIndexRequested);
        state->setContact(contactOf(chat));
        QSignalSpy loaded(&history, &ChatHistory::historyLoaded);
        state->open();
        QVERIFY(loaded.wait());
        // historyLoaded reports whether a page was merged.
        QCOMPARE(loaded.first().first().toBool(), withPage);
        // Without a page the list rests on the four stored rows.
        QCOMPARE(idsOf(*state->model()), withPage ? chat.ids : chat.ids.mid(0, 4));
        QTRY_VERIFY(history.isPlaced());
        // Placed at the newest end in both cases.
        QCOMPARE(jumps.first(), (QVariantList{0, 0.0}));
        // The initial read check runs only over the service's page.
        QCOMPARE(initialChecks, withPage ? 1 : 0);
        // The newest message in view: the bottom check reads.
        history.updateScrollButtonVisibility({{0, 0.0, 0.1}, {1, 0.1, 0.2}});
        QCOMPARE(bottomChecks, 1);
        // Without the page the chat's unread count is left to the reads.
        if (withPage) {
            // With the page the unread count drops to 0; without it, after a 50 ms wait it is
            // still the 3 set above.
            QTRY_COMPARE(f.find(chat.peer.id)->unreadCount(), 0);
        } else {
            QTest::qWait(50);
            QCOMPARE(f.find(chat.peer.id)->unreadCount(), 3);
        }
    }

    // The stored rows join what the list holds: an own message on its way and a live one that
    // came while they were read stay.
    void storedRowsMergeWithWhatCame()
    {
        Chat chat = newChat();
        seed(chat, 5);
        // Five rows stored by the first visit.
        QVERIFY(visitOnce(chat));
        f.harness.holdAnswers(historyPath(chat));
        auto state = open(contactOf(chat), false);
        MessageListModel &model = *state->model();
        // Both come before the stored rows are read from the database's thread.
        MessageModel::Fields own;
        own.tempId = 1760000000001;
        own.senderId = f.me.id;
        own.receiverId = chat.peer.id;
        own.isMe = true;
        own.text = u"в пути"_s;
        own.createdAt = QDateTime::currentDateTime();
        own.status = MessageStatus::sending;
        MessageModel::Fields live;
        // An id past every seeded one, for a message the service page does not bring.
        live.id = chat.ids.last() + 1000;
        live.senderId = chat.peer.id;
        live.receiverId = f.me.id;
        live.text = u"только что"_s;
        // A second older than the own message, so the own one stays newest.
        live.createdAt = own.createdAt.addSecs(-1);
        live.status = MessageStatus::delivered;
        // Both are appended before the held request reaches the harness.
        model.append({MessageModel(live), MessageModel(own)});
        // Waits until the history request has been held, which the check below relies on.
        QVERIFY(f.harness.waitForHeld(historyPath(chat)));
        // Five stored rows, the live message and the own message.
        QTRY_COMPARE(model.count(), 7);
        QList<qint64> expected = chat.ids;
        expected += QList<qint64>{*live.id, -1};
        QCOMPARE(idsOf(model), expected);

        QSignalSpy loaded(state->history(), &ChatHistory::historyLoaded);
        f.harness.releaseAnswers(historyPath(chat));
        QVERIFY(loaded.wait());
        // The service's five items change neither order nor membership: the live one and the own
        // one stay.
        QCOMPARE(idsOf(model), expected);
        QCOMPARE(model.at(6).tempId(), own.tempId);
    }

    // Without a key anywhere the load fails with its line and no paging starts.
    void missingPublicKey()
    {
        Chat chat;
        // Created without keys, so no key can be found for this user anywhere.
        chat.peer = f.harness.createUser({.firstName = u"Без ключа"_s});
        LogCapture log;
        // The contact carries no public key either.
        auto state = open(contactOf(chat, std::nullopt, false));
        QVERIFY(log.contains(u"Ошибка загрузки истории: "_s));
        // The screen asks the service for the user's record.
        QTRY_VERIFY(!f.harness.requests(u"GET"_s, u"/users/%1"_s.arg(chat.peer.id)).isEmpty());
        // Leaves 50 ms for anything the fetch could start before the checks.
        QTest::qWait(50);
        QVERIFY(state->chatKey().isEmpty());
        // No history request goes out without a key, not even for older pages.
        QVERIFY(f.harness.requests(u"GET"_s, historyPath(chat)).isEmpty());
        awaitTask(state->history()->loadOlderMessages());
        QVERIFY(f.harness.requests(u"GET"_s, historyPath(chat)).isEmpty());
    }

    // Opened without the contact's key: the first load fails, the header fetches the contact, and
    // the load runs again with the key it brought.
    void fetchedKeyReloadsTheHistory()
    {
        Chat chat = newChat();
        seed(chat, 5);
        // Opened without the key and without waiting: the history shows only after the fetched key
        // reloads it.
        auto state = open(contactOf(chat, std::nullopt, false), false);
        QTRY_COMPARE(idsOf(*state->model()), chat.ids);
        QVERIFY(!state->chatKey().isEmpty());
        QCOMPARE(state->currentContact().publicKey(), std::optional<QString>(chat.peer.publicKey));
        // One history request: the failed first try never asked the service.
        QCOMPARE(f.harness.requests(u"GET"_s, historyPath(chat)).size(), 1);
    }

    // A row the send pipeline stored (plain text under the temporary id) does not decrypt and is
    // skipped; the service's copy shows.
    void plainStoredRowIsSkipped()
    {
        Chat chat = newChat();
        seed(chat, 3);
        MessageModel::Fields sent;
        // A large id, stored with the message's plain text as its content.
        sent.id = 1760000000999;
        sent.senderId = f.me.id;
        sent.receiverId = chat.peer.id;
        sent.text = u"Сообщение 2"_s;
        sent.createdAt = QDateTime::currentDateTime();
        // The row goes into the database directly, as the sending path would store it.
        awaitTask(LocalDbService::instance()->insertMessage(MessageModel(sent)));
        f.harness.holdAnswers(historyPath(chat));
        LogCapture log;
        auto state = open(contactOf(chat), false);
        QSignalSpy loaded(state->history(), &ChatHistory::historyLoaded);
        // The plain row fails to decrypt and its id is logged.
        QTRY_VERIFY(log.contains(u"Ошибка парсинга/дешифровки сообщения 1760000000999: "_s));
        // Nothing shows: the only stored row was skipped and the page is held.
        QCOMPARE(state->model()->count(), 0);
        f.harness.releaseAnswers(historyPath(chat));
        QVERIFY(loaded.wait());
        // The page brings the three seeded messages and nothing under the large id.
        QCOMPARE(idsOf(*state->model()), chat.ids);
    }

    // A broadcast is plain text by design: the system chat's history shows it as it came, from the
    // service and, on the next opening, from the stored rows. The same plain text in an ordinary
    // chat does not decrypt and stands as not decrypted, as it does when it comes live.
    void plainTexts_data()
    {
        QTest::addColumn<bool>("broadcast");
        QTest::newRow("system chat") << true;
        QTest::newRow("ordinary chat") << false;
    }
    void plainTexts()
    {
        QFETCH(bool, broadcast);
        const QStringList texts{u"Плановые работы в 22:00"_s, u"Работы завершены"_s};
        Contact contact;
        if (broadcast) {
            // Each broadcast goes to the signed-in user alone and is accepted with status 200.
            for (const QString &text : texts)
                QCOMPARE(f.harness.broadcast(text, {f.me.id}), 200);
            Contact::Fields c;
            c.id = 0;
            c.username = u"system"_s;
            c.name = u"Системные"_s;
            c.surname = u"уведомления"_s;
            contact = Contact(c);
        } else {
            Chat chat = newChat();
            for (const QString &text : texts) {
                devservice::StoredMessage m;
                m.senderId = chat.peer.id;
                m.receiverId = f.me.id;
                // The ordinary chat stores the same texts as plain content.
                m.content = text;
                m.content50 = text;
                m.timestamp = m_start.addSecs(60 * chat.ids.size());
                chat.ids.append(f.harness.service().insertMessage(m));
            }
            contact = contactOf(chat);
        }
        const QString undecryptable = u"[не удалось расшифровать: "_s;
        // Broadcasts show their texts; ordinary plain texts show two not-decrypted lines.
        const QStringList expected = broadcast ? texts : QStringList{undecryptable, undecryptable};
        // Cuts each not-decrypted line to its fixed start, since the rest carries an error text,
        // and sorts so order does not count.
        const auto shown = [&](const MessageListModel &model) {
            QStringList out;
            for (const MessageModel &m : model.messages())
                out.append(!broadcast && m.text().startsWith(undecryptable) ? undecryptable : m.text());
            out.sort();
            return out;
        };

        auto state = open(contact);
        QCOMPARE(shown(*state->model()), expected);
        // Only the system chat has an empty chat key.
        QCOMPARE(state->chatKey().isEmpty(), broadcast);
        // The first screen is destroyed before the second opening.
        state.reset();

        // Opened again with the service's answer held: what shows comes from the stored rows.
        const QString path = u"/messages/history/%1"_s.arg(contact.id());
        f.harness.holdAnswers(path);
        state = open(contact, false);
        QVERIFY(f.harness.waitForHeld(path));
        // Before the answer, the stored rows must show the same as the service's page did.
        QTRY_COMPARE(shown(*state->model()), expected);
        QSignalSpy loaded(state->history(), &ChatHistory::historyLoaded);
        f.harness.releaseAnswers(path);
        QVERIFY(loaded.wait());
        QCOMPARE(shown(*state->model()), expected);
    }

    // The position listener: paging near either end, the button by the newest item's edge, and
    // the bottom read check whenever the button hides.
    void positionListener_data()
    {
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<double>("newestEdge");
        QTest::addColumn<bool>("older");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("button");
        // 41 messages around the anchor, loaders at both ends: list indexes 0 to 42.
        QTest::newRow("at the newer end, settled") << QList<int>{0, 1, 2, 3} << 0.05 << false << true << false;
        // The edge value splits the button: -0.004 keeps it hidden, -0.006 shows it.
        QTest::newRow("newest just sliding out") << QList<int>{0, 1, 2} << -0.004 << false << true << false;
        QTest::newRow("newest out by more") << QList<int>{0, 1, 2} << -0.006 << false << true << true;
        QTest::newRow("index 3 at the bottom") << QList<int>{3, 4, 5} << 0.0 << false << false << true;
        QTest::newRow("in the middle") << QList<int>{15, 16, 17} << 0.0 << false << false << true;
        // The older load starts with index 36 in view but not with 35 as the highest.
        QTest::newRow("near the older end") << QList<int>{30, 34, 36} << 0.0 << true << false << true;
        QTest::newRow("just short of it") << QList<int>{30, 35} << 0.0 << false << false << true;
    }
    void positionListener()
    {
        QFETCH(QList<int>, indexes);
        QFETCH(double, newestEdge);
        QFETCH(bool, older);
        QFETCH(bool, newer);
        QFETCH(bool, button);
        Chat chat = newChat();
        seed(chat, 100, 50);
        auto state = open(contactOf(chat, chat.ids[50]));
        ChatHistory &history = *state->history();
        QCOMPARE(state->model()->count(), 41);
        // Reads wait until the first page stands where it opens.
        QTRY_VERIFY(history.isPlaced());
        int bottomChecks = 0;
        history.bottomReadCheck = [&] { ++bottomChecks; };
        // The delay keeps started loads running, so their flags can be read right after the call.
        f.harness.setDelay(historyPath(chat), 200);
        // Cleared so the request count below covers only loads this call started.
        f.harness.clearRecords();
        QList<ListPosition> positions;
        for (int i : indexes)
            positions.append({i, i == 0 ? newestEdge : 0.1 * i, 0.1 * i + 0.1});
        history.updateScrollButtonVisibility(positions);
        // A newer load starts in every row that reports index 0, and in no other.
        QCOMPARE(history.isLoadingOlder(), older);
        QCOMPARE(history.isLoadingNewer(), newer);
        QCOMPARE(history.showScrollToBottom(), button);
        // The bottom check runs exactly when the button is hidden.
        QCOMPARE(bottomChecks, button ? 0 : 1);
        QTRY_VERIFY(!history.isLoadingOlder() && !history.isLoadingNewer());
        // One request per load started.
        QCOMPARE(f.harness.requests(u"GET"_s, historyPath(chat)).size(), int(older) + int(newer));
        // Nothing reported: nothing changes.
        history.updateScrollButtonVisibility({});
        QCOMPARE(history.showScrollToBottom(), button);
    }

    // How one item becomes a message: its keys in both spellings, its marks and its file name.
    void parseItem_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<int>("offset");
        // Each key names a field of the parsed message; "textStarts" checks the start of the text
        // only.
        QTest::addColumn<QVariantMap>("expected"); // field name -> value; "none" -> no message

        const QString at = u"2026-04-01T08:00:00.000"_s;
        // The offset of 3600 seconds moves the item's 08:00 time to 09:00, and delivered_at gives
        // delivered status.
        QTest::newRow("service item")
            << QJsonObject{{u"id"_s, 7}, {u"sender_id"_s, 5}, {u"receiver_id"_s, 6}, {u"content"_s, u"@привет"_s},
                           {u"timestamp"_s, at}, {u"message_type"_s, u"image"_s}, {u"file_id"_s, u"abc"_s},
                           {u"file_name"_s, u"кот.jpg"_s}, {u"encrypted_key"_s, u"KEY"_s}, {u"file_size"_s, 1234},
                           {u"reply_to_id"_s, 3}, {u"delivered_at"_s, at}}
            << 3600
            << QVariantMap{{u"id"_s, 7}, {u"sender"_s, 5}, {u"receiver"_s, 6}, {u"text"_s, u"привет"_s},
                           {u"time"_s, u"2026-04-01T09:00:00.000"_s}, {u"type"_s, int(MessageType::image)},
                           {u"fileId"_s, u"abc"_s}, {u"fileName"_s, u"кот.jpg"_s}, {u"key"_s, u"KEY"_s},
                           {u"size"_s, 1234}, {u"replyTo"_s, 3}, {u"status"_s, int(MessageStatus::delivered)}};
        // Numbers given as strings are read as numbers, and readAt gives read status.
        QTest::newRow("stored row, camelCase")
            << QJsonObject{{u"id"_s, u"8"_s}, {u"senderId"_s, u"5"_s}, {u"receiverId"_s, 6}, {u"text"_s, u"@строка"_s},
                           {u"createdAt"_s, at}, {u"messageType"_s, u"voiceNote"_s}, {u"fileId"_s, u"f"_s},
                           {u"fileName"_s, u"voice.m4a"_s}, {u"encryptedFileKey"_s, u"K2"_s}, {u"fileSize"_s, u"77"_s},
                           {u"replyToId"_s, u"4"_s}, {u"readAt"_s, at}}
            << 0
            << QVariantMap{{u"id"_s, 8}, {u"sender"_s, 5}, {u"receiver"_s, 6}, {u"text"_s, u"строка"_s},
                           {u"time"_s, at}, {u"type"_s, int(MessageType::voiceNote)}, {u"fileName"_s, u"voice.m4a"_s},
                           {u"key"_s, u"K2"_s}, {u"size"_s, 77}, {u"replyTo"_s, 4},
                           {u"status"_s, int(MessageStatus::read)}};
        // Where both spellings are present the snake_case one is read, except a null sender_id,
        // which leaves senderId to be read.
        QTest::newRow("snake case wins over camelCase")
            << QJsonObject{{u"id"_s, 9}, {u"content"_s, u"@первый"_s}, {u"text"_s, u"@второй"_s}, {u"timestamp"_s, at},
                           {u"createdAt"_s, u"2020-01-01T00:00:00"_s}, {u"sender_id"_s, QJsonValue::Null},
                           {u"senderId"_s, 5}}
            << 0 << QVariantMap{{u"text"_s, u"первый"_s}, {u"time"_s, at}, {u"sender"_s, 5}};
        // An own message without delivery or read time counts as sent.
        QTest::newRow("own, not delivered: sent")
            << QJsonObject{{u"id"_s, 10}, {u"sender_id"_s, u"ME"_s}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, at}}
            << 0 << QVariantMap{{u"status"_s, int(MessageStatus::sent)}, {u"isMe"_s, true}};
        QTest::newRow("own, delivered")
            << QJsonObject{{u"id"_s, 11}, {u"sender_id"_s, u"ME"_s}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, at},
                           {u"delivered_at"_s, at}}
            << 0 << QVariantMap{{u"status"_s, int(MessageStatus::delivered)}};
        // A read time that does not parse is ignored, so the status stays sent.
        QTest::newRow("own, read time not a time")
            << QJsonObject{{u"id"_s, 12}, {u"sender_id"_s, u"ME"_s}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, at},
                           {u"read_at"_s, u"soon"_s}}
            << 0 << QVariantMap{{u"status"_s, int(MessageStatus::sent)}};
        // Unreadable numbers give 0 for the ids and no size or reply id; a missing type is text.
        QTest::newRow("missing ids and type")
            << QJsonObject{{u"id"_s, 13}, {u"sender_id"_s, u"x"_s}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, at},
                           {u"file_size"_s, u"big"_s}, {u"reply_to_id"_s, u"r"_s}}
            << 0
            << QVariantMap{{u"sender"_s, 0}, {u"receiver"_s, 0}, {u"type"_s, int(MessageType::text)},
                           {u"size"_s, QVariant()}, {u"replyTo"_s, QVariant()}, {u"fileName"_s, QVariant()}};
        // The underscore spelling is not a type name the parser knows, so it falls back to text.
        QTest::newRow("underscore type is text")
            << QJsonObject{{u"id"_s, 14}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, at}, {u"message_type"_s, u"voice_note"_s}}
            << 0 << QVariantMap{{u"type"_s, int(MessageType::text)}};
        // A file without a name is named "file_" plus its file id, and with no copy on disk it has
        // no local file.
        QTest::newRow("file without a name")
            << QJsonObject{{u"id"_s, 15}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, at}, {u"message_type"_s, u"file"_s},
                           {u"file_id"_s, u"F15"_s}}
            << 0 << QVariantMap{{u"fileName"_s, u"file_F15"_s}, {u"localFile"_s, QVariant()}};
        // A reply text that does not decrypt is kept as it came.
        QTest::newRow("reply text not ciphertext")
            << QJsonObject{{u"id"_s, 16}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, at},
                           {u"reply_to_text"_s, u"как есть"_s}}
            << 0 << QVariantMap{{u"replyText"_s, u"как есть"_s}};
        QTest::newRow("reply text decrypted")
            << QJsonObject{{u"id"_s, 17}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, at},
                           {u"replyToText"_s, u"@цитата"_s}}
            << 0 << QVariantMap{{u"replyText"_s, u"цитата"_s}};
        // Without an id, or with a time that is not ISO, no message is made.
        QTest::newRow("no id") << QJsonObject{{u"content"_s, u"@a"_s}, {u"timestamp"_s, at}} << 0
                               << QVariantMap{{u"none"_s, true}};
        // Without content the message stays, with a not-decrypted text.
        QTest::newRow("no content") << QJsonObject{{u"id"_s, 18}, {u"timestamp"_s, at}} << 0
                                    << QVariantMap{{u"textStarts"_s, u"[не удалось расшифровать: "_s}};
        QTest::newRow("time not ISO") << QJsonObject{{u"id"_s, 19}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, u"1.4.2026"_s}}
                                      << 0 << QVariantMap{{u"none"_s, true}};
        // The offset also moves the edit time: 60 seconds turn 08:00 into 08:01.
        QTest::newRow("edit time shifted")
            << QJsonObject{{u"id"_s, 20}, {u"content"_s, u"@a"_s}, {u"timestamp"_s, at}, {u"edited_at"_s, at}}
            << 60 << QVariantMap{{u"edited"_s, u"2026-04-01T08:01:00.000"_s}};
    }
    void parseItem()
    {
        QFETCH(QJsonObject, item);
        QFETCH(int, offset);
        QFETCH(QVariantMap, expected);
        Chat chat = newChat();
        // "@" marks a text to encrypt with the chat's key; "ME" the signed-in user.
        for (const QString &key : item.keys()) {
            const QString value = item.value(key).toString();
            if (value.startsWith(u'@'))
                item[key] = awaitTask(m_crypto.encryptMessage(value.mid(1), chat.key));
            else if (value == u"ME"_s)
                item[key] = f.me.id;
        }
        // The screen is opened only to get a ChatHistory for this chat.
        auto state = open(contactOf(chat));
        const std::optional<MessageModel> m =
            awaitTask(state->history()->parseAndDecryptMessage(item, chat.key, offset, {}));
        // No message exactly where the row expects "none".
        QCOMPARE(!m.has_value(), expected.contains(u"none"_s));
        if (!m)
            return;
        // Fields the row does not name are not checked.
        const auto check = [&](const QString &name, const QVariant &actual) {
            if (expected.contains(name))
                QCOMPARE(actual, expected.value(name));
        };
        // An unset optional becomes an empty QVariant, matching rows that expect no value.
        const auto optional = [](const auto &v) { return v ? QVariant::fromValue(*v) : QVariant(); };
        if (expected.contains(u"id"_s))
            QCOMPARE(*m->id(), expected.value(u"id"_s).toLongLong());
        check(u"sender"_s, QVariant(int(m->senderId())));
        check(u"receiver"_s, QVariant(int(m->receiverId())));
        check(u"text"_s, m->text());
        if (expected.contains(u"textStarts"_s))
            QVERIFY2(m->text().startsWith(expected.value(u"textStarts"_s).toString()), qPrintable(m->text()));
        check(u"time"_s, IsoTime::write(m->createdAt()));
        check(u"type"_s, int(m->messageType()));
        check(u"fileId"_s, optional(m->fileId()));
        check(u"fileName"_s, optional(m->fileName()));
        check(u"localFile"_s, optional(m->localFile()));
        check(u"key"_s, optional(m->encryptedKey()));
        check(u"size"_s, m->fileSize() ? QVariant(int(*m->fileSize())) : QVariant());
        check(u"replyTo"_s, m->replyToId() ? QVariant(int(*m->replyToId())) : QVariant());
        check(u"replyText"_s, optional(m->replyToText()));
        check(u"status"_s, int(m->status()));
        check(u"isMe"_s, m->isMe());
        check(u"edited"_s, m->editedAt() ? QVariant(IsoTime::write(*m->editedAt())) : QVariant());
        // Parsed items never carry a temporary id.
        QVERIFY(!m->tempId());
    }

    // A model already decrypted from a stored row lends its text while the edit time is the same;
    // an edited message is decrypted anew. Its local file wins over the one found on disk.
    void knownModelsAreReused()
    {
        Chat chat = newChat();
        auto state = open(contactOf(chat));
        const QString at = u"2026-04-01T08:00:00.000"_s;
        MessageModel::Fields known;
        known.id = 30;
        known.text = u"расшифровано раньше"_s;
        known.createdAt = *IsoTime::parse(at);
        known.localFile = u"/tmp/known.jpg"_s;
        // Known models are looked up by service id.
        const QHash<qint64, MessageModel> map{{30, MessageModel(known)}};
        // Content that does not decrypt and no edit time: the text and local file come from the
        // known model.
        const QJsonObject same{{u"id"_s, 30}, {u"content"_s, u"not ciphertext"_s}, {u"timestamp"_s, at}};
        auto m = awaitTask(state->history()->parseAndDecryptMessage(same, chat.key, 0, map));
        QVERIFY(m);
        QCOMPARE(m->text(), u"расшифровано раньше"_s);
        QCOMPARE(m->localFile(), std::optional<QString>(u"/tmp/known.jpg"_s));
        // The file name is taken from the local file's name.
        QCOMPARE(m->fileName(), std::optional<QString>(u"known.jpg"_s));

        QJsonObject edited = same;
        // An edit time that the known model lacks forces a fresh decryption of the new content.
        edited[u"edited_at"_s] = at;
        edited[u"content"_s] = awaitTask(m_crypto.encryptMessage(u"исправлено"_s, chat.key));
        m = awaitTask(state->history()->parseAndDecryptMessage(edited, chat.key, 0, map));
        QVERIFY(m);
        QCOMPARE(m->text(), u"исправлено"_s);
    }

    // A decrypted copy on disk is attached and names the file.
    void localFileIsAttached()
    {
        Chat chat = newChat();
        auto state = open(contactOf(chat));
        // A name with a space and parentheses, kept as it is.
        const QString path = f.folder.filePath(u"фото (1).jpg"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
        file.close();
        // The cached path preference for file F40 points at the copy.
        Preferences::instance()->setString(DecryptedFiles::cachedPathKey(u"F40"_s), path);
        // A partial download at the chosen place is no local file.
        Preferences::instance()->setInt(LocalCopies::validSizeKey(u"F40"_s), 5);
        // The file holds 4 bytes against a valid size of 5, so this item gets no local file.
        const QJsonObject partial{{u"id"_s, 41},
                                  {u"content"_s, awaitTask(m_crypto.encryptMessage(u""_s, chat.key))},
                                  {u"timestamp"_s, u"2026-04-01T08:00:00"_s},
                                  {u"message_type"_s, u"image"_s},
                                  {u"file_id"_s, u"F40"_s}};
        const auto cut = awaitTask(state->history()->parseAndDecryptMessage(partial, chat.key, 0, {}));
        QVERIFY(cut);
        QCOMPARE(cut->localFile(), std::nullopt);
        // With the valid size matching the 4 bytes the copy counts as whole.
        Preferences::instance()->setInt(LocalCopies::validSizeKey(u"F40"_s), 4);
        // A bare name in the mapping is no path: it never finds a file beside the program.
        awaitTask(LocalDbService::instance()->saveOriginalFileNameForFileId(u"F40"_s, u"CMakeCache.txt"_s));
        // The item's own file name gives way to the name of the local copy.
        const QJsonObject item{{u"id"_s, 40},
                               {u"content"_s, awaitTask(m_crypto.encryptMessage(u""_s, chat.key))},
                               {u"timestamp"_s, u"2026-04-01T08:00:00"_s},
                               {u"message_type"_s, u"image"_s},
                               {u"file_id"_s, u"F40"_s},
                               {u"file_name"_s, u"IMG_1.jpg"_s}};
        const auto m = awaitTask(state->history()->parseAndDecryptMessage(item, chat.key, 0, {}));
        QVERIFY(m);
        QCOMPARE(m->localFile(), std::optional<QString>(path));
        QCOMPARE(m->fileName(), std::optional<QString>(u"фото (1).jpg"_s));
        // Removed so no later test finds a copy for F40.
        Preferences::instance()->remove(DecryptedFiles::cachedPathKey(u"F40"_s));
        Preferences::instance()->remove(LocalCopies::validSizeKey(u"F40"_s));
    }

    void parseMessageTypeString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        // No type is text, case does not count, and underscore spellings and unknown names fall
        // back to text.
        QTest::newRow("null") << QString() << int(MessageType::text);
        QTest::newRow("voiceNote") << u"voiceNote"_s << int(MessageType::voiceNote);
        QTest::newRow("VIDEONOTE") << u"VIDEONOTE"_s << int(MessageType::videoNote);
        QTest::newRow("Image") << u"Image"_s << int(MessageType::image);
        QTest::newRow("video") << u"video"_s << int(MessageType::video);
        QTest::newRow("file") << u"file"_s << int(MessageType::file);
        QTest::newRow("video_note") << u"video_note"_s << int(MessageType::text);
        QTest::newRow("voice_note") << u"voice_note"_s << int(MessageType::text);
        QTest::newRow("sticker") << u"sticker"_s << int(MessageType::text);
    }
    void parseMessageTypeString()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        // A null string stands for a missing type and is passed as nullopt.
        const std::optional<QString> given = text.isNull() ? std::nullopt : std::optional(text);
        QCOMPARE(int(ChatHistory::parseMessageTypeString(given)), type);
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TstChatHistory)
#include "tst_chat_history.moc"

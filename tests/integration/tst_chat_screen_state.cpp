/*
 * Runs ChatScreenState with its history, header and notifications against the in-process service,
 * and reads which chat is open and which notifications were cancelled from f.activeChat and
 * f.cancelled. initTestCase stores 25 messages in each of two chats with alternating senders, sets
 * the local database folder and makes one socket connection for the whole run. init reloads the
 * contacts, clears earlier notifications and provides the local database, and cleanup removes it
 * again. open() builds a state with 1 ms history delays and can wait for the first load. The tests
 * at the end build a ChatScreenState directly and never open it.
 */
#include "main_window_fixture.h"

#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "presentation/screens/chat/chat_history.h"
#include "logic/local_contact_names.h"
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/contacts_screen_state.h"
#include "presentation/widgets/chat_notifications.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Lists message ids in model order, using -1 for a message with no id, so a missing id shows up as
// a mismatch instead of being skipped.
QList<qint64> idsOf(const MessageListModel &model)
{
    QList<qint64> ids;
    for (qsizetype i = 0; i < model.count(); ++i)
        ids.append(model.at(i).id().value_or(-1));
    return ids;
}

} // namespace

// The conversation view's lifecycle against the in-process service: opening, another contact,
// uncovering and closing, and the input bar's state.
class TstChatScreenState : public QObject
{
    Q_OBJECT

    MainWindowFixture f;
    // A member, so it lives as long as the test object that holds the socket connection made with
    // it in initTestCase.
    ApiService m_api;
    // Ids of the 25 seeded messages in each chat, in the order they were stored, oldest first.
    QList<qint64> m_annaIds, m_borisIds;

    // Builds a contact from a test user with a display name the test chooses, so the header title
    // can be compared against a known string.
    Contact contactOf(const ServiceHarness::TestUser &user, const QString &name)
    {
        Contact::Fields c;
        c.id = user.id;
        c.username = user.username;
        c.name = name;
        c.publicKey = user.publicKey;
        return Contact(c);
    }
    Contact anna() { return contactOf(f.anna, u"Анна"_s); }
    Contact boris() { return contactOf(f.boris, u"Борис"_s); }

    // The 1 ms delays keep the history timers from slowing the tests. The spy is attached before
    // open(), so a historyLoaded signal sent during open is not missed. With waitForLoad false,
    // the caller gets the state at once and waits on its own terms. A timeout only warns, and the
    // caller's later checks report the failure.
    std::unique_ptr<ChatScreenState> open(const Contact &contact, bool waitForLoad = true)
    {
        auto state = std::make_unique<ChatScreenState>();
        state->history()->anchorScrollDelay = 1ms;
        state->history()->readCheckDelay = 1ms;
        state->setContact(contact);
        QSignalSpy loaded(state->history(), &ChatHistory::historyLoaded);
        state->open();
        if (waitForLoad && !loaded.wait(10000))
            qWarning("the first load did not end");
        return state;
    }

    QString historyPath(const ServiceHarness::TestUser &user) const
    {
        return u"/messages/history/%1"_s.arg(user.id);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(f.start());
        const QDateTime start(QDate(2026, 4, 2), QTime(10, 0), Qt::UTC);
        // For odd i the signed-in user writes to the peer, and for even i the peer writes to them.
        // Boris's message is 30 s after Anna's with the same index, so the two chats interleave in
        // time.
        for (int i = 0; i < 25; ++i) {
            m_annaIds.append(f.store(i % 2 ? f.me : f.anna, i % 2 ? f.anna : f.me, u"Анне %1"_s.arg(i),
                                     start.addSecs(60 * i)));
            m_borisIds.append(f.store(i % 2 ? f.me : f.boris, i % 2 ? f.boris : f.me, u"Борису %1"_s.arg(i),
                                      start.addSecs(60 * i + 30)));
        }
        LocalDbService::setDatabaseFolder(f.folder.path());
        f.reset();
        // One connection serves every test; waitForSockets confirms that the service sees it for
        // the signed-in user before any test runs.
        awaitTask(SocketService::instance().connect(&m_api));
        QVERIFY(f.harness.waitForSockets(f.me.id));
    }

    void init()
    {
        f.reset();
        // Screens get the local database only while a test runs; cleanup sets this back to empty.
        ScreenEnvironment::current().localDb = [] { return LocalDbService::instance(); };
        awaitTask(f.provider->loadContacts(false));
        // Any notifications left by an earlier test are cancelled before f.cancelled is cleared,
        // so they do not count in the next test.
        ChatNotifications::cancelFor(f.anna.id);
        ChatNotifications::cancelFor(f.boris.id);
        f.cancelled.clear();
    }

    void cleanup() { ScreenEnvironment::current().localDb = {}; }

    void cleanupTestCase() { SocketService::instance().disconnect(); }

    // Opening makes the chat the open one, takes its notifications away and loads it.
    void opening()
    {
        // 501 belongs to Anna's chat and 502 to Boris's; opening Anna's chat must cancel only 501.
        awaitTask(ChatNotifications::show(f.anna.id, 501, u"Анна"_s, u"текст"_s, u"{}"_s));
        awaitTask(ChatNotifications::show(f.boris.id, 502, u"Борис"_s, u"текст"_s, u"{}"_s));
        auto state = open(anna(), false);
        QCOMPARE(f.activeChat, std::optional<qint64>(f.anna.id));
        QCOMPARE(f.cancelled, QList<qint64>({501}));
        QCOMPARE(state->myUserId(), qint64(f.me.id));
        QVERIFY(state->isOpen());
        // The first page holds the newest 20 of the 25 messages, oldest first, which is the ids
        // from index 5 on.
        QTRY_COMPARE(idsOf(*state->model()), m_annaIds.mid(5));
        QVERIFY(!state->chatKey().isEmpty());
    }

    // A local name saved while the chat is open (the profile pane beside it) retitles the header;
    // another user's does not.
    void localNameRetitlesTheHeader()
    {
        auto state = open(anna());
        QCOMPARE(state->header()->title(), u"Анна"_s);
        // Boris's name is saved first: if a change for another user retitled this header, the
        // title would pass through "Боря".
        QVERIFY(LocalContactNames::instance()->save(f.boris.id, u"Боря"_s, u""_s));
        QVERIFY(LocalContactNames::instance()->save(f.anna.id, u"Аня"_s, u"Петрова"_s));
        // A first and a last local name are joined by a space in the title.
        QTRY_COMPARE(state->header()->title(), u"Аня Петрова"_s);
        QVERIFY(LocalContactNames::instance()->reset(f.anna.id));
        // After the reset, the title goes back to the contact's own name.
        QTRY_COMPARE(state->header()->title(), u"Анна"_s);
        QVERIFY(LocalContactNames::instance()->reset(f.boris.id));
    }

    // The same contact again changes nothing; another one starts afresh at once, keeping what the
    // user typed and attached but not the reply, which quoted the other chat.
    void anotherContact()
    {
        auto state = open(anna());
        QCOMPARE(idsOf(*state->model()), m_annaIds.mid(5));
        const QByteArray annasKey = state->chatKey();
        state->setMessageText(u"набранный текст"_s);
        state->setAttachment(MessageType::file, u"/tmp/отчёт.pdf"_s, u"отчёт.pdf"_s, std::nullopt);
        // Starts a reply to the message at model index 3, which the later switch to Boris must
        // drop.
        state->replyWithSwipe(3);
        QVERIFY(state->hasReply());
        // Cleared so that the request check below counts only what setContact causes.
        f.harness.clearRecords();

        QSignalSpy contactChanged(state.get(), &ChatScreenState::contactChanged);
        // Same id with a new name: neither contactChanged nor a history request follows.
        state->setContact(anna().copyWith({.name = u"Анна Обновлённая"_s}));
        QCOMPARE(contactChanged.size(), 0);
        QVERIFY(f.harness.requests(u"GET"_s, historyPath(f.anna)).isEmpty());

        QSignalSpy loaded(state->history(), &ChatHistory::historyLoaded);
        // The switch empties the model at once, before Boris's page arrives: no messages, older
        // pages still expected, none newer, and a different chat key.
        state->setContact(boris());
        QCOMPARE(state->model()->count(), 0);
        QVERIFY(state->model()->hasMoreOlder());
        QVERIFY(!state->model()->hasMoreNewer());
        QVERIFY(state->chatKey() != annasKey);
        QCOMPARE(state->messageText(), u"набранный текст"_s);
        QVERIFY(state->hasAttachment());
        QVERIFY(!state->hasReply());
        QCOMPARE(f.activeChat, std::optional<qint64>(f.boris.id));
        // The spy was created before setContact, so the load started by the switch cannot be
        // missed.
        QVERIFY(loaded.wait());
        QCOMPARE(idsOf(*state->model()), m_borisIds.mid(5));
    }

    // A page asked for Anna that comes after the view moved to Boris never reaches Boris's chat:
    // neither the first page nor an older page, and the older page gives its direction back.
    void lateAnswerForThePreviousContact()
    {
        auto state = open(anna());
        // A 300 ms delay on Anna's history keeps both of her requests in flight while the contact
        // changes.
        f.harness.setDelay(historyPath(f.anna), 300);
        f.harness.clearRecords();
        // isLoadingOlder becomes true as soon as the call starts, before any answer.
        auto older = state->history()->loadOlderMessages();
        QVERIFY(state->history()->isLoadingOlder());
        auto reload = state->history()->initialLoad();
        // Both Anna requests must reach the service before the switch, or the test would not cover
        // late answers.
        QTRY_COMPARE(f.harness.requests(u"GET"_s, historyPath(f.anna)).size(), 2);

        QSignalSpy loaded(state->history(), &ChatHistory::historyLoaded);
        state->setContact(boris());
        QVERIFY(loaded.wait());
        // Anna's answers are awaited only after Boris's page has loaded, so they arrive late; the
        // model still holds only Boris's newest 20 messages.
        awaitTask(std::move(older));
        awaitTask(std::move(reload));
        QCOMPARE(idsOf(*state->model()), m_borisIds.mid(5));
        QVERIFY(!state->history()->isLoadingOlder());
        // The older-page flag was released, so an older page for Boris loads and completes his 25
        // messages.
        awaitTask(state->history()->loadOlderMessages());
        QCOMPARE(idsOf(*state->model()), m_borisIds);
    }

    // Closing sends "stop_typing" once and gives the open-chat id back when it still holds it.
    void closing()
    {
        auto state = open(anna());
        f.harness.clearRecords();
        state->close();
        // A second close must add nothing: exactly one stop_typing frame is expected.
        state->close();
        QCOMPARE(f.activeChat, std::nullopt);
        // Destroying the state after close must not send another frame either.
        state.reset();
        QVERIFY(f.harness.waitForFrame(u"stop_typing"_s, f.me.id));
        // The short wait gives any extra frame time to arrive before the frames are counted.
        QTest::qWait(50);
        const auto frames = f.harness.frames(u"stop_typing"_s);
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first().text, u"{\"type\":\"stop_typing\",\"receiver_id\":%1}"_s.arg(f.anna.id));
        QVERIFY(!state);
    }

    // The wide layout: choosing B while A is open leaves B open, whichever view goes first.
    void wideSwitchKeepsTheNewChat_data()
    {
        QTest::addColumn<bool>("newOpensFirst");
        QTest::newRow("B opens, then A closes") << true;
        QTest::newRow("A closes, then B opens") << false;
    }
    void wideSwitchKeepsTheNewChat()
    {
        QFETCH(bool, newOpensFirst);
        // A wide window in which both chats are chosen through selectContactById.
        ContactsScreenState window;
        window.setWindowSize(1400, 900);
        window.selectContactById(f.anna.id);
        auto a = open(anna(), false);
        QCOMPARE(f.activeChat, std::optional<qint64>(f.anna.id));
        window.selectContactById(f.boris.id);
        std::unique_ptr<ChatScreenState> b;
        // In the first order, A is destroyed after B has taken the open id, so A must not clear
        // it. In the second order, A clears its own id before B opens.
        if (newOpensFirst) {
            b = open(boris(), false);
            a.reset();
        } else {
            a.reset();
            b = open(boris(), false);
        }
        QCOMPARE(f.activeChat, std::optional<qint64>(f.boris.id));
        b.reset();
        // Destroying B, which still holds the id, clears it.
        QCOMPARE(f.activeChat, std::nullopt);
    }

    // Back from a page above: the chat's notifications go again.
    void uncovered()
    {
        auto state = open(anna(), false);
        awaitTask(ChatNotifications::show(f.anna.id, 601, u"Анна"_s, u"текст"_s, u"{}"_s));
        // Cleared so that only the cancellation caused by uncovered() is counted.
        f.cancelled.clear();
        state->uncovered();
        QCOMPARE(f.cancelled, QList<qint64>({601}));
        // Without an open chat id there is nothing to cancel: only a line says so.
        f.activeChat.reset();
        // The test fails unless this info line is logged by the next call.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Delete notifications for this chat wasnt succesful: "_s));
        state->uncovered();
    }

    void systemChat()
    {
        Contact::Fields c;
        // Id 0 marks the system chat.
        c.id = 0;
        c.name = u"Система"_s;
        auto state = open(Contact(c), false);
        QVERIFY(state->isSystemChat());
        // The temporary state for Anna is destroyed at the end of this statement.
        QVERIFY(!open(anna(), false)->isSystemChat());
    }

    // Text counts only when it is not blank after trimming. An attachment alone, or a locked
    // recording alone, is enough to send.
    void canSend_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("canSend");
        QTest::newRow("nothing") << u""_s << false << false << false;
        QTest::newRow("blanks") << u"  \n\t "_s << false << false << false;
        QTest::newRow("text") << u" a "_s << false << false << true;
        QTest::newRow("attachment alone") << u""_s << true << false << true;
        QTest::newRow("locked recording") << u""_s << false << true << true;
    }
    void canSend()
    {
        QFETCH(QString, text);
        QFETCH(bool, attachment);
        QFETCH(bool, locked);
        QFETCH(bool, canSend);
        ChatScreenState state;
        state.setMessageText(text);
        if (attachment)
            state.setAttachment(MessageType::image, u"/tmp/a.png"_s, std::nullopt, std::nullopt);
        if (locked)
            state.setRecording({.isRecording = true, .isLocked = true});
        QCOMPARE(state.canSend(), canSend);
        // Cancelling an attachment sets the type back to text, whatever had been attached.
        state.cancelAttachment();
        QVERIFY(!state.hasAttachment());
        QCOMPARE(state.attachmentType(), MessageType::text);
    }

    // An image without text: the swipe keeps its empty text (the preview names its type), the
    // bubble's menu takes it as "[Фото]".
    void replyToAnImage()
    {
        auto state = open(anna(), false);
        MessageModel::Fields photo;
        photo.id = 777777;
        photo.createdAt = QDateTime::currentDateTime();
        photo.messageType = MessageType::image;
        state->model()->setMessages({MessageModel(photo)});
        state->model()->setHasMoreOlder(false);
        // Swipe at index 0, the only message in the model.
        state->replyWithSwipe(0);
        QCOMPARE(state->replyToMessage()->text(), QString());
        QCOMPARE(state->replyPreviewText(), u"[Фото]"_s);
        state->replyFromMenu(0);
        QCOMPARE(state->replyToMessage()->text(), u"[Фото]"_s);
        state->clearReply();
        QVERIFY(!state->hasReply());
        state->replyWithSwipe(1); // no message there
        QVERIFY(!state->hasReply());
    }

    // A drag beyond -40, as with -40.5, shows the delete hint. Exactly -40 and no drag show the
    // cancel hint. A locked recording shows "Запись..." whatever the drag.
    void recordHint_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<double>("dragX");
        QTest::addColumn<QString>("hint");
        QTest::newRow("locked") << true << -100.0 << u"Запись..."_s;
        QTest::newRow("dragged far") << false << -40.5 << u"Отпустите для удаления"_s;
        QTest::newRow("dragged 40") << false << -40.0 << u"Смахните влево для отмены"_s;
        QTest::newRow("held") << false << 0.0 << u"Смахните влево для отмены"_s;
    }
    void recordHint()
    {
        QFETCH(bool, locked);
        QFETCH(double, dragX);
        QFETCH(QString, hint);
        ChatScreenState state;
        state.setRecording({.isRecording = true, .isLocked = locked, .dragOffset = QPointF(dragX, 0)});
        QCOMPARE(state.recordHint(), hint);
    }
};

QTEST_GUILESS_MAIN(TstChatScreenState)
#include "tst_chat_screen_state.moc"

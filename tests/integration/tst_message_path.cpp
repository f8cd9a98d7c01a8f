#include "conversation_fixture.h"

#include "logic/outbox.h"
#include "presentation/screens/chat/chat_events.h"
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/message_actions.h"
#include "presentation/screens/chat/send_pipeline.h"

#include <QScopeGuard>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

enum class Fault
{
    frozenPath,       // the path dies without a close: only the pings notice it
    droppedSocket,    // the service resets the socket as the message goes out
    lostOnTheWayIn,   // the service never had the frame, so no confirmation comes
    confirmationLost, // the service has it; its "message_sent" is lost on the way back
    cutBeforeConfirmation, // the service has it; the socket ends before its "message_sent"
    neverOpened,      // the message goes to the next socket while it opens, and it never does
};

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(MessageStatus)

// The whole path of a sent message against the service's faults: the mark says sent only once the
// service confirmed it, nothing is lost or doubled, neither at the peer nor in the sender's list,
// and what the user sent is still there after reopening the chat and after a restart.
class TstMessagePath : public QObject
{
    Q_OBJECT

    ConversationFixture f;
    ServiceHarness::TestUser m_peer;
    ServiceHarness::TestUser m_other; // the chat chosen instead
    QTemporaryDir m_picked;

    Contact peer() { return ConversationFixture::contactOf(m_peer, u"Вера"_s); }
    devservice::DevService &service() { return f.harness.service(); }

    // The texts of what I sent as the service holds it for the peer.
    QStringList atThePeer()
    {
        QStringList texts;
        for (const devservice::StoredMessage &m : service().messagesBetween(f.me.id, m_peer.id)) {
            if (m.senderId == f.me.id)
                texts.append(f.decrypt(m_peer, m.content));
        }
        return texts;
    }

    static int countOf(const MessageListModel &model, const QString &text)
    {
        int n = 0;
        for (qsizetype i = 0; i < model.count(); ++i)
            n += model.at(i).text() == text ? 1 : 0;
        return n;
    }

    static std::optional<MessageModel> byText(const MessageListModel &model, const QString &text)
    {
        for (qsizetype i = 0; i < model.count(); ++i) {
            if (model.at(i).text() == text)
                return model.at(i);
        }
        return std::nullopt;
    }

    // A mark of the service's (sent, delivered, read) only on an item the service gave its id.
    static bool marksOnlyConfirmed(const MessageListModel &model)
    {
        for (qsizetype i = 0; i < model.count(); ++i) {
            const MessageModel &m = model.at(i);
            const bool marked = m.status() == MessageStatus::sent || m.status() == MessageStatus::delivered ||
                                m.status() == MessageStatus::read;
            if (m.isMe() && marked && (!m.id() || Outbox::isTemporaryId(*m.id())))
                return false;
        }
        return true;
    }

    // The peer makes new keys and the open chat learns them, as its presence refresh does.
    bool peerMakesNewKeys(ChatScreenState &state)
    {
        const ServiceHarness::KeyPair keys = ServiceHarness::generateKeyPair();
        if (f.publishKeys(m_peer, keys, u"Вера"_s) != 200)
            return false;
        f.activeChat = m_peer.id;
        awaitTask(state.header()->loadOnlineStatus());
        m_peer.publicKey = keys.publicKey;
        m_peer.privateKey = keys.privateKey;
        return state.header()->currentContact().publicKey() == std::optional(keys.publicKey);
    }

    // A text I sent as the peer opens it with its keys now; none when it does not open.
    std::optional<QString> opens(const QString &cipher)
    {
        try {
            return f.decrypt(m_peer, cipher);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

    // The program started again: a new session, the database file opened afresh.
    void restart()
    {
        Outbox::instance().clear();
        awaitTask(LocalDbService::instance()->closeDatabase());
    }

    // An own photo the service has confirmed.
    MessageModel confirmedPhoto(ChatScreenState &state)
    {
        const QString path = m_picked.filePath(u"фото.jpg"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(30000, 'p')) != 30000)
            qWarning("could not write the photo");
        file.close();
        state.setAttachment(MessageType::image, path, std::nullopt, std::nullopt);
        const qint64 tempId = send(state, QString());
        if (!QTest::qWaitFor([&] { return ConversationFixture::byTempId(*state.model(), tempId)->id().has_value(); }))
            qWarning("the photo was not confirmed");
        return *ConversationFixture::byTempId(*state.model(), tempId);
    }

    std::optional<QVariantMap> storedRow(qint64 id)
    {
        for (const QVariantMap &row : awaitTask(LocalDbService::instance()->getMessages(m_peer.id, f.me.id))) {
            if (row.value(u"id"_s).toLongLong() == id)
                return row;
        }
        return std::nullopt;
    }

    // A message the service stores and relays but whose "message_sent" is lost: its temporary id
    // and the service's id, or zeros when it did not get there.
    std::pair<qint64, qint64> sendWithoutConfirmation(ChatScreenState &state, const QString &text)
    {
        service().loseConfirmations(f.me.id);
        const qint64 tempId = send(state, text);
        if (!tempId || !QTest::qWaitFor([&] { return atThePeer() == QStringList{text}; }))
            return {0, 0};
        return {tempId, service().messagesBetween(f.me.id, m_peer.id).last().id};
    }

    QString historyPath() const { return u"/messages/history/%1"_s.arg(m_peer.id); }

    // As sendWithoutConfirmation, and the look through the history at its time-out fails too:
    // the item waits, failed, with its copy at the service unseen.
    std::pair<qint64, qint64> failedWithItsCopyUnseen(ChatScreenState &state, const QString &text)
    {
        const qsizetype looked = f.harness.requests(u"GET"_s, historyPath()).size();
        f.harness.failNext(historyPath(), 500, 1);
        const std::pair<qint64, qint64> ids = sendWithoutConfirmation(state, text);
        const bool failed = QTest::qWaitFor(
            [&] { return f.harness.requests(u"GET"_s, historyPath()).size() == looked + 1; }, 10000);
        return ids.first && failed ? ids : std::pair<qint64, qint64>{0, 0};
    }

    // The item takes the service's id of its copy there, and no second copy follows.
    void confirmedAsItsOnlyCopy(ChatScreenState &state, qint64 tempId, qint64 serverId)
    {
        QTRY_VERIFY_WITH_TIMEOUT(ConversationFixture::byTempId(*state.model(), tempId)->id().has_value(), 15000);
        QCOMPARE(ConversationFixture::byTempId(*state.model(), tempId)->id(), std::optional(serverId));
        QTest::qWait(300);
        QCOMPARE(service().messagesBetween(f.me.id, m_peer.id).size(), 1);
    }

    // The peer's read or delivery mark of one of my messages, as the service sends it.
    void peerMarks(const QString &frameType, qint64 serverId)
    {
        f.harness.pushFrame(f.me.id, QJsonObject{{u"type"_s, frameType},
                                                 {u"message_id"_s, serverId},
                                                 {u"sender_id"_s, m_peer.id},
                                                 {u"receiver_id"_s, f.me.id}});
    }

    qint64 send(ChatScreenState &state, const QString &text)
    {
        QSignalSpy finished(state.pipeline(), &SendPipeline::runFinished);
        state.setMessageText(text);
        state.sendMessage();
        if (finished.isEmpty() && !finished.wait(10000))
            return 0;
        return finished.first().first().toLongLong();
    }

private slots:
    void initTestCase()
    {
        // Before the first channel opens: each channel takes the delays it opens with.
        SocketService &socket = SocketService::instance();
        socket.delays.pingInterval = 50ms;
        socket.delays.pongTimeout = 400ms;
        Outbox::instance().confirmTimeout = 600ms;
        Outbox::instance().lookAgainDelay = 200ms;
        QVERIFY(f.startConversation());
    }

    void init()
    {
        f.resetConversation();
        service().clearFaults();
        SocketService::instance().delays.connectTimeout = 10s;
        Outbox::instance().clear();
        m_peer = f.harness.createUser({.firstName = u"Вера"_s, .withKeys = true});
        m_other = f.harness.createUser({.firstName = u"Олег"_s, .withKeys = true});
    }

    void cleanupTestCase() { SocketService::instance().disconnect(); }

    void everyMessageOnceWhateverTheSocketDoes_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("frozen path") << Fault::frozenPath;
        QTest::newRow("dropped socket") << Fault::droppedSocket;
        QTest::newRow("frame lost on the way in") << Fault::lostOnTheWayIn;
        QTest::newRow("confirmation lost on the way back") << Fault::confirmationLost;
        QTest::newRow("cut before the confirmation") << Fault::cutBeforeConfirmation;
        QTest::newRow("taken by a socket that never opened") << Fault::neverOpened;
    }

    void everyMessageOnceWhateverTheSocketDoes()
    {
        QFETCH(Fault, fault);
        auto state = f.openChat(peer());
        const QString mine = u"Моё сообщение"_s;
        const QString theirs = u"Ответ Веры"_s;

        if (fault == Fault::frozenPath)
            service().freezeSockets(f.me.id);
        else if (fault == Fault::droppedSocket)
            service().dropSockets(f.me.id);
        else if (fault == Fault::lostOnTheWayIn)
            service().ignorePrivateMessages(f.me.id);
        else if (fault == Fault::confirmationLost || fault == Fault::cutBeforeConfirmation)
            service().loseConfirmations(f.me.id);
        if (fault == Fault::neverOpened) {
            SocketService &socket = SocketService::instance();
            socket.delays.connectTimeout = 800ms;
            service().setUnansweredUpgrades(true);
            const int held = service().unansweredUpgradeCount();
            service().dropSockets(f.me.id);
            QTRY_VERIFY(service().unansweredUpgradeCount() > held && socket.hasChannel() && !socket.isOpen());
        }

        const qint64 tempId = send(*state, mine);
        QVERIFY(tempId);
        // On its way, not sent: nothing has confirmed it yet.
        const MessageModel outgoing = *ConversationFixture::byTempId(*state->model(), tempId);
        QVERIFY(!outgoing.id());
        QVERIFY(outgoing.status() == MessageStatus::sending || outgoing.status() == MessageStatus::failed);
        // The peer writes meanwhile.
        f.sendToMe(m_peer, theirs);
        // The socket that took it gives up; the one after it opens.
        if (fault == Fault::neverOpened)
            service().setUnansweredUpgrades(false);
        if (fault == Fault::cutBeforeConfirmation) {
            QTRY_COMPARE(atThePeer(), QStringList{mine});
            service().dropSockets(f.me.id);
        }

        if (fault == Fault::lostOnTheWayIn) {
            // Not confirmed in time: failed, and sent again on the next socket.
            QTRY_COMPARE_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), tempId)->status(),
                                      MessageStatus::failed, 10000);
            QVERIFY(marksOnlyConfirmed(*state->model()));
            f.harness.dropSockets(f.me.id);
        }

        // The item may be the temporary one given its id, or the service's copy that a catch-up
        // brought first.
        QTRY_VERIFY_WITH_TIMEOUT(byText(*state->model(), mine) && byText(*state->model(), mine)->id(), 15000);
        QCOMPARE(byText(*state->model(), mine)->status(), MessageStatus::sent);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(*state->model(), theirs), 1, 10000);
        // Late frames of the faults have had their time.
        QTest::qWait(300);
        QCOMPARE(atThePeer(), QStringList{mine});
        QCOMPARE(countOf(*state->model(), mine), 1);
        QCOMPARE(countOf(*state->model(), theirs), 1);
        QVERIFY(marksOnlyConfirmed(*state->model()));

        // The peer reads it: the mark shows, whichever way its confirmation came.
        const qint64 serverId = *byText(*state->model(), mine)->id();
        peerMarks(u"message_read"_s, serverId);
        QTRY_COMPARE(byText(*state->model(), mine)->status(), MessageStatus::read);

        for (const bool restarted : {false, true}) {
            state.reset();
            if (restarted)
                restart();
            state = f.openChat(peer());
            QTRY_COMPARE_WITH_TIMEOUT(countOf(*state->model(), theirs), 1, 10000);
            QCOMPARE(countOf(*state->model(), mine), 1);
            QVERIFY(byText(*state->model(), mine)->id());
            QVERIFY(marksOnlyConfirmed(*state->model()));
        }
        QCOMPARE(atThePeer(), QStringList{mine});
    }

    // The peer's mark can come before the confirmation that gives the item its id (the
    // confirmation lost, the item found later in the history): the mark is not lost.
    void markBeforeItsConfirmation_data()
    {
        QTest::addColumn<QString>("frameType");
        QTest::addColumn<MessageStatus>("expected");
        QTest::newRow("read") << u"message_read"_s << MessageStatus::read;
        QTest::newRow("delivered") << u"message_delivered"_s << MessageStatus::delivered;
    }

    void markBeforeItsConfirmation()
    {
        QFETCH(QString, frameType);
        QFETCH(MessageStatus, expected);
        auto state = f.openChat(peer());
        const QString mine = u"Прочитано раньше, чем подтверждено"_s;
        const auto [sentTempId, sentServerId] = sendWithoutConfirmation(*state, mine);
        const qint64 tempId = sentTempId, serverId = sentServerId;
        QVERIFY(tempId && serverId);

        QSignalSpy handled(state->events(), &ChatEvents::frameHandled);
        peerMarks(frameType, serverId);
        QTRY_VERIFY(handled.contains(QVariantList{frameType}));
        QVERIFY(!ConversationFixture::byTempId(*state->model(), tempId)->id());

        QTRY_COMPARE_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), tempId)->id(),
                                  std::optional(serverId), 10000);
        QCOMPARE(ConversationFixture::byTempId(*state->model(), tempId)->status(), expected);
        QCOMPARE(countOf(*state->model(), mine), 1);
    }

    // Marks for ids the chat does not know (other chats' messages, old ones) are kept only while
    // a message of its own waits for its confirmation, and then only the newest of them: a long
    // session does not hoard them.
    void marksForUnknownIdsAreNotHoarded_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("nothing waits") << false;
        QTest::newRow("a message waits for its confirmation") << true;
    }

    void marksForUnknownIdsAreNotHoarded()
    {
        QFETCH(bool, waiting);
        auto state = f.openChat(peer());
        if (waiting) {
            service().ignorePrivateMessages(f.me.id);
            QVERIFY(send(*state, u"Жду подтверждения"_s));
        }
        ChatEvents &events = *state->events();
        for (int i = 0; i < int(ChatEvents::earlyMarkLimit) + 50; ++i) {
            awaitTask(events.handleIncomingMessage(QJsonObject{{u"type"_s, u"message_delivered"_s},
                                                               {u"message_id"_s, 7'000'000 + i},
                                                               {u"sender_id"_s, m_other.id},
                                                               {u"receiver_id"_s, f.me.id}}));
        }
        QCOMPARE(events.earlyMarkCount(), waiting ? ChatEvents::earlyMarkLimit : 0);
    }

    // After a reconnect the chat's catch-up can bring the service's copy of an own message before
    // the outbox confirms it from the history: that copy then takes the peer's marks, the one that
    // came before the confirmation and those after it.
    void catchUpFirstKeepsTheMarks_data()
    {
        QTest::addColumn<bool>("markFirst");
        QTest::newRow("read after the confirmation") << false;
        QTest::newRow("read before the confirmation") << true;
    }
    void catchUpFirstKeepsTheMarks()
    {
        QFETCH(bool, markFirst);
        Outbox &outbox = Outbox::instance();
        const auto timeout = outbox.confirmTimeout;
        outbox.confirmTimeout = 30s; // only the reconnect confirms it here
        const auto restore = qScopeGuard([&] { outbox.confirmTimeout = timeout; });
        auto state = f.openChat(peer());
        // A confirmed item to catch up from.
        f.sendToMe(m_peer, u"Привет"_s);
        QTRY_COMPARE(countOf(*state->model(), u"Привет"_s), 1);
        const QString mine = u"Дошло, ответа нет"_s;
        const auto [sentTempId, sentServerId] = sendWithoutConfirmation(*state, mine);
        const qint64 tempId = sentTempId, serverId = sentServerId;
        QVERIFY(tempId && serverId);
        const auto readIt = [&] {
            QSignalSpy handled(state->events(), &ChatEvents::frameHandled);
            peerMarks(u"message_read"_s, serverId);
            return handled.wait(5000) || !handled.isEmpty();
        };

        // The catch-up's copy first, beside the unconfirmed item.
        awaitTask(state->history()->catchUp());
        QVERIFY(state->model()->containsId(serverId));
        if (markFirst)
            QVERIFY(readIt());
        QSignalSpy confirmed(&outbox, &Outbox::confirmed);
        f.harness.dropSockets(f.me.id);
        QTRY_VERIFY_WITH_TIMEOUT(!confirmed.isEmpty(), 10000);
        if (!markFirst)
            QVERIFY(readIt());

        QCOMPARE(countOf(*state->model(), mine), 1);
        QTRY_COMPARE(byText(*state->model(), mine)->status(), MessageStatus::read);
        QCOMPARE(byText(*state->model(), mine)->id(), std::optional(serverId));
    }

    // A send, forward, edit or delete that has begun goes on when its view goes away: its frame
    // goes out once, its row is stored, and the chat shows it when it opens again.
    void workOutlivesItsView_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("away");
        for (const QString &work : {u"upload"_s, u"forward"_s, u"edit"_s, u"delete"_s}) {
            // Back in the narrow layout or a layout switch drop the view; the narrow layout gives
            // the same view another chat.
            QTest::addRow("%s, view closed", qPrintable(work)) << work << u"closed"_s;
            QTest::addRow("%s, another chat chosen", qPrintable(work)) << work << u"another chat"_s;
        }
    }

    void workOutlivesItsView()
    {
        QFETCH(QString, work);
        QFETCH(QString, away);
        auto state = f.openChat(peer());
        std::optional<MessageModel> subject;
        if (work == u"forward"_s || work == u"delete"_s)
            subject = confirmedPhoto(*state);
        if (work == u"edit"_s) {
            const qint64 tempId = send(*state, u"до правки"_s);
            QTRY_VERIFY(ConversationFixture::byTempId(*state->model(), tempId)->id().has_value());
            subject = *ConversationFixture::byTempId(*state->model(), tempId);
        }
        QTRY_VERIFY(subject ? storedRow(*subject->id()).has_value() : true);
        f.harness.clearRecords();
        const QString frameType = work == u"edit"_s     ? u"edit_message"_s
                                  : work == u"delete"_s ? u"delete_message"_s
                                                        : u"private_message"_s;
        const auto goAway = [&] {
            if (away == u"closed"_s)
                state.reset();
            else
                state->setContact(ConversationFixture::contactOf(m_other, u"Олег"_s));
        };

        if (work == u"upload"_s) {
            f.harness.setDelay(u"/media/v2/upload"_s, 300);
            const QString path = m_picked.filePath(u"документ.pdf"_s);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(50000, 'd'));
            file.close();
            state->setAttachment(MessageType::file, path, std::nullopt, std::nullopt);
            state->sendMessage();
            QVERIFY(f.harness.waitForRequest(u"POST"_s, u"/media/v2/upload"_s));
            goAway();
        } else if (work == u"forward"_s) {
            f.harness.setDelay(u"/media/copy"_s, 300);
            state->actions()->forwardMessage(*subject, peer());
            QVERIFY(f.harness.waitForRequest(u"POST"_s, u"/media/copy"_s));
            goAway();
        } else if (work == u"edit"_s) {
            QObject::connect(state->actions(), &MessageActions::editDialogRequested, state->actions(),
                             [&] { state->actions()->answerEdit(true, u"после правки"_s); });
            // Gone as soon as the answer is in: the edit is still on its way to its row.
            QObject::connect(state->actions(), &MessageActions::editDialogClosed, this, goAway,
                             Qt::QueuedConnection);
            state->actions()->editMessage(*subject);
        } else {
            state->actions()->deleteMessage(*subject);
            goAway();
        }

        QVERIFY(f.harness.waitForFrame(frameType, f.me.id));
        QTest::qWait(300);
        QCOMPARE(f.sent(frameType).size(), 1);

        state.reset();
        state = f.openChat(peer());
        const MessageListModel &model = *state->model();
        if (work == u"delete"_s) {
            QVERIFY(!model.containsId(*subject->id()));
            QVERIFY(!storedRow(*subject->id()));
            return;
        }
        if (work == u"edit"_s) {
            QCOMPARE(model.at(*model.positionOfId(*subject->id())).text(), u"после правки"_s);
            QCOMPARE(f.decrypt(m_peer, storedRow(*subject->id())->value(u"content"_s).toString()), u"после правки"_s);
            return;
        }
        // Sent once, stored under the service's id, shown once on reopening.
        const devservice::StoredMessage held = service().messagesBetween(f.me.id, m_peer.id).last();
        QCOMPARE(held.senderId, f.me.id);
        QTRY_VERIFY(storedRow(held.id).has_value());
        QTRY_VERIFY(model.containsId(held.id));
        const QList<MessageModel> all = model.messages();
        const qsizetype shown = std::count_if(all.cbegin(), all.cend(), [&](const MessageModel &m) {
            return m.fileId() == std::optional(held.fileId);
        });
        QCOMPARE(shown, 1);
    }

    // A message the service never had keeps its text, stored encrypted, and shows as failed when
    // the chat opens again, also in a new session.
    // The first message reaches the service late, after the second was written, and its
    // confirmation is lost; the second never got there. The catch-up brings the service's copy of
    // the first, stamped later than the second's own time, then the reconnect confirms the first
    // and sends the second again: the chat shows them in the order they were written, as the
    // service does.
    void lateCopyKeepsTheOrderTheyWereWritten()
    {
        auto state = f.openChat(peer());
        // A confirmed item to catch up from.
        f.sendToMe(m_peer, u"Привет"_s);
        QTRY_COMPARE(countOf(*state->model(), u"Привет"_s), 1);
        const QString first = u"Первое, дошло поздно"_s;
        const QString second = u"Второе, не дошло"_s;
        service().ignorePrivateMessages(f.me.id, 2);
        const qint64 firstTempId = send(*state, first);
        QTest::qWait(20); // the second's own time is later
        const qint64 secondTempId = send(*state, second);
        QVERIFY(firstTempId && secondTempId);
        QTRY_COMPARE_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), secondTempId)->status(),
                                  MessageStatus::failed, 10000);

        // The first frame arrives now, as a late one would.
        QTest::qWait(20);
        service().loseConfirmations(f.me.id);
        const QString content = f.encrypt(f.me, m_peer, first);
        f.harness.postFrame(f.me.id, QJsonObject{{u"type"_s, u"private_message"_s},
                                                 {u"receiver_id"_s, m_peer.id},
                                                 {u"content"_s, content},
                                                 {u"content50"_s, content},
                                                 {u"message_type"_s, u"text"_s},
                                                 {u"temp_id"_s, firstTempId}});
        QTRY_COMPARE(atThePeer(), QStringList{first});
        // The catch-up's copy first, then the reconnect that confirms the first and sends the second.
        awaitTask(state->history()->catchUp());
        f.harness.dropSockets(f.me.id);

        QTRY_COMPARE_WITH_TIMEOUT(atThePeer(), (QStringList{first, second}), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(byText(*state->model(), second) && byText(*state->model(), second)->id(), 15000);
        QVERIFY(byText(*state->model(), first)->id());
        QCOMPARE(countOf(*state->model(), first), 1);
        QCOMPARE(countOf(*state->model(), second), 1);
        const auto indexOf = [&](const QString &text) {
            for (qsizetype i = 0; i < state->model()->count(); ++i) {
                if (state->model()->at(i).text() == text)
                    return i;
            }
            return qsizetype(-1);
        };
        QVERIFY2(indexOf(first) < indexOf(second), "the second stands above the first");
    }

    // An edit, a deletion or a read mark made while the path is dead reaches the service, and so
    // the peer, once a socket is back: over a frozen path the socket took the frame and nothing
    // read it; over a long cut no socket was there until its retries had run out.
    void changesWhileThePathIsDeadReachTheService_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("frozen");
        for (const QString &change : {u"edit"_s, u"delete"_s, u"read"_s, u"read all"_s}) {
            QTest::addRow("%s, frozen path", qPrintable(change)) << change << true;
            QTest::addRow("%s, long cut", qPrintable(change)) << change << false;
        }
    }

    void changesWhileThePathIsDeadReachTheService()
    {
        QFETCH(QString, change);
        QFETCH(bool, frozen);
        SocketService &socket = SocketService::instance();
        auto state = f.openChat(peer());
        const bool own = change == u"edit"_s || change == u"delete"_s;
        const QString text = own ? u"Моё, до обрыва"_s : u"Прочти меня"_s;
        // The chat opened read: that mark is in before the peer's message, which stays unread.
        QVERIFY(f.harness.waitForFrame(u"read_all_chat"_s, f.me.id));
        if (own)
            send(*state, text);
        else
            f.sendToMe(m_peer, text);
        QTRY_VERIFY(byText(*state->model(), text) && byText(*state->model(), text)->id());
        const MessageModel subject = *byText(*state->model(), text);
        const qint64 id = *subject.id();
        QVERIFY(service().message(id) && !service().message(id)->readAt.isValid());

        if (frozen) {
            service().freezeSockets(f.me.id);
        } else {
            f.harness.setRefuseConnections(true);
            f.harness.dropSockets(f.me.id);
            QTRY_VERIFY(!socket.hasChannel());
        }
        if (change == u"edit"_s) {
            QObject::connect(state->actions(), &MessageActions::editDialogRequested, state->actions(),
                             [&] { state->actions()->answerEdit(true, u"Моё, после обрыва"_s); });
            awaitTask(state->actions()->editMessage(subject));
            QCOMPARE(state->model()->at(*state->model()->positionOfId(id)).text(), u"Моё, после обрыва"_s);
        } else if (change == u"delete"_s) {
            awaitTask(state->actions()->deleteMessage(subject));
            QVERIFY(!state->model()->containsId(id));
        } else if (change == u"read"_s) {
            awaitTask(state->events()->markAsRead(subject));
        } else {
            state->events()->bottomReadCheck();
        }
        if (!own)
            QCOMPARE(state->model()->at(*state->model()->positionOfId(id)).status(), MessageStatus::read);
        if (!frozen) {
            // Longer than every retry of a frame sent without a socket.
            QTest::qWait(int(socket.retryDelay(SocketService::maxRetries).count()) * 2);
            f.harness.setRefuseConnections(false);
        }

        const auto atTheService = [&] {
            const std::optional<devservice::StoredMessage> held = service().message(id);
            if (change == u"delete"_s)
                return !held.has_value();
            if (change == u"edit"_s)
                return held && f.decrypt(m_peer, held->content) == u"Моё, после обрыва"_s;
            return held && held->readAt.isValid();
        };
        QTRY_VERIFY_WITH_TIMEOUT(atTheService(), 15000);
        QTRY_VERIFY(socket.isOpen());
    }

    // A message lost on its way in goes again on every new socket whose history lacks it: also
    // when the first socket after the loss lost it again, or ended while its history was still
    // being looked through. The service has it once in the end, and the item shows sent.
    void lostMessageGoesAgainOnEveryNewSocket_data()
    {
        QTest::addColumn<bool>("lostAgain");
        QTest::newRow("sent again and lost again") << true;
        QTest::newRow("socket gone during the history check") << false;
    }

    void lostMessageGoesAgainOnEveryNewSocket()
    {
        QFETCH(bool, lostAgain);
        auto state = f.openChat(peer());
        const QString mine = u"Потерялось по дороге"_s;
        service().ignorePrivateMessages(f.me.id, lostAgain ? 2 : 1);
        const qint64 tempId = send(*state, mine);
        QVERIFY(tempId);
        const auto status = [&] { return ConversationFixture::byTempId(*state->model(), tempId)->status(); };
        QTRY_COMPARE_WITH_TIMEOUT(status(), MessageStatus::failed, 10000);

        const QString history = u"/messages/history/%1*"_s.arg(m_peer.id);
        if (lostAgain) {
            f.harness.dropSockets(f.me.id);
            QTRY_COMPARE_WITH_TIMEOUT(f.sent(u"private_message"_s).size(), 2, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(status(), MessageStatus::failed, 10000);
        } else {
            service().holdAnswers(history);
            const int held = service().heldAnswerCount(history);
            f.harness.dropSockets(f.me.id);
            QTRY_VERIFY_WITH_TIMEOUT(service().heldAnswerCount(history) > held, 10000);
        }
        QVERIFY(atThePeer().isEmpty());
        f.harness.dropSockets(f.me.id);
        if (!lostAgain) {
            QTRY_VERIFY(SocketService::instance().isOpen());
            service().releaseAnswers(history);
        }

        QTRY_VERIFY_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), tempId)->id(), 15000);
        QCOMPARE(status(), MessageStatus::sent);
        QTest::qWait(300);
        QCOMPARE(atThePeer(), QStringList{mine});
        QCOMPARE(countOf(*state->model(), mine), 1);
    }

    // A message deleted while its confirmation was lost on the way back goes at the service too,
    // and so at the peer: the service had it though no "message_sent" told so.
    void deletedBeforeItsLostConfirmationGoesAtTheService_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("socket stays") << false;
        QTest::newRow("socket comes back") << true;
    }

    void deletedBeforeItsLostConfirmationGoesAtTheService()
    {
        QFETCH(bool, reconnect);
        auto state = f.openChat(peer());
        const QString mine = u"Удалю, не дождавшись ответа"_s;
        const auto [tempId, serverId] = sendWithoutConfirmation(*state, mine);
        QVERIFY(tempId && serverId);
        const MessageModel item = *ConversationFixture::byTempId(*state->model(), tempId);
        QVERIFY(!item.id());

        awaitTask(state->actions()->deleteMessage(item));
        QVERIFY(!ConversationFixture::byTempId(*state->model(), tempId));
        if (reconnect)
            f.harness.dropSockets(f.me.id);
        QTRY_VERIFY_WITH_TIMEOUT(atThePeer().isEmpty(), 10000);
        QTRY_COMPARE(countOf(*state->model(), mine), 0);
        QTRY_VERIFY(!storedRow(tempId) && !storedRow(serverId));

        // Nor does it come back with the chat.
        state.reset();
        state = f.openChat(peer());
        QCOMPARE(countOf(*state->model(), mine), 0);
    }

    // The same text sent twice a moment apart, the second lost on its way in: the service's copy
    // of the first does not pass for the second, which goes again and reaches the peer.
    void sameTextAgainIsNotTakenForTheFirst()
    {
        auto state = f.openChat(peer());
        const QString text = u"Да"_s;
        const auto idOf = [&](qint64 tempId) {
            const std::optional<MessageModel> item = ConversationFixture::byTempId(*state->model(), tempId);
            return item ? item->id() : std::nullopt;
        };
        const qint64 first = send(*state, text);
        QVERIFY(first);
        QTRY_VERIFY(idOf(first));
        service().ignorePrivateMessages(f.me.id);
        const qint64 second = send(*state, text);
        QVERIFY(second);
        QTRY_COMPARE_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), second)->status(),
                                  MessageStatus::failed, 10000);
        f.harness.dropSockets(f.me.id);

        QTRY_COMPARE_WITH_TIMEOUT(atThePeer(), (QStringList{text, text}), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(idOf(second), 10000);
        QVERIFY(idOf(second) != idOf(first));
        QCOMPARE(countOf(*state->model(), text), 2);
        QCOMPARE(ConversationFixture::byTempId(*state->model(), second)->status(), MessageStatus::sent);
    }

    void failedMessageKeepsItsContent_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("chat reopened") << false;
        QTest::newRow("program restarted") << true;
    }

    void failedMessageKeepsItsContent()
    {
        QFETCH(bool, restarted);
        const QString text = u"Не дошло до сервиса"_s;
        auto state = f.openChat(peer());
        service().ignorePrivateMessages(f.me.id);
        const qint64 tempId = send(*state, text);
        QVERIFY(tempId);
        QTRY_COMPARE_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), tempId)->status(),
                                  MessageStatus::failed, 10000);

        // Its row holds the frame's ciphertext, never the plain text.
        QVariantMap row;
        for (const QVariantMap &r : awaitTask(LocalDbService::instance()->getMessages(m_peer.id, f.me.id))) {
            if (r.value(u"id"_s).toLongLong() == tempId)
                row = r;
        }
        const QString content = row.value(u"content"_s).toString();
        QVERIFY(!content.isEmpty());
        QVERIFY(!content.contains(text));
        QCOMPARE(f.decrypt(m_peer, content), text);

        state.reset();
        if (restarted)
            restart();
        state = f.openChat(peer());
        const std::optional<MessageModel> kept = byText(*state->model(), text);
        QVERIFY(kept);
        QCOMPARE(kept->tempId(), std::optional(tempId));
        QVERIFY(!kept->id());
        QCOMPARE(kept->status(), MessageStatus::failed);
        QVERIFY(atThePeer().isEmpty());
    }

    // The peer makes new keys while a message waits for its confirmation: what goes again on the
    // next socket is readable with the peer's new keys, its preview and a photo's file key too.
    void resendUnderThePeersNewKeys_data()
    {
        QTest::addColumn<bool>("photo");
        QTest::newRow("text") << false;
        QTest::newRow("photo") << true;
    }
    void resendUnderThePeersNewKeys()
    {
        QFETCH(bool, photo);
        const QString text = photo ? QString() : u"Пока ты менял ключи"_s;
        auto state = f.openChat(peer());
        service().ignorePrivateMessages(f.me.id);
        if (photo) {
            const QString path = m_picked.filePath(u"снимок.jpg"_s);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(20000, 's')) == 20000);
            file.close();
            state->setAttachment(MessageType::image, path, std::nullopt, std::nullopt);
        }
        const qint64 tempId = send(*state, text);
        QVERIFY(tempId);
        QTRY_COMPARE_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), tempId)->status(),
                                  MessageStatus::failed, 10000);

        const ServiceHarness::KeyPair keys = ServiceHarness::generateKeyPair();
        QCOMPARE(f.publishKeys(m_peer, keys, u"Вера"_s), 200);
        m_peer.publicKey = keys.publicKey;
        m_peer.privateKey = keys.privateKey;

        f.harness.dropSockets(f.me.id);
        QTRY_COMPARE_WITH_TIMEOUT(service().messagesBetween(f.me.id, m_peer.id).size(), 1, 15000);
        const devservice::StoredMessage arrived = service().messagesBetween(f.me.id, m_peer.id).first();
        const QByteArray chatKey = f.chatKey(m_peer);
        QCOMPARE(opens(arrived.content), std::optional(text));
        QCOMPARE(opens(arrived.content50), std::optional(photo ? u"[Фото]"_s : text));
        if (photo)
            QVERIFY(awaitTask(f.crypto.decryptAesKey(arrived.encryptedKey, chatKey)).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), tempId)->id().has_value(), 10000);
    }

    // Two messages wait for their lost confirmations (the history the outbox looks in failing
    // meanwhile), one sealed before the peer's new keys and one after: on the next socket the
    // service's copy of each is found under its own key, and neither goes twice.
    void waitingMessagesOnEitherSideOfNewKeys()
    {
        auto state = f.openChat(peer());
        const QString history = u"/messages/history/%1"_s.arg(m_peer.id);
        const qsizetype looked = f.harness.requests(u"GET"_s, history).size();
        f.harness.failNext(history, 500, 2);
        const auto [firstTempId, firstServerId] = sendWithoutConfirmation(*state, u"До новых ключей"_s);
        QVERIFY(firstTempId && firstServerId);
        QTRY_COMPARE_WITH_TIMEOUT(f.harness.requests(u"GET"_s, history).size(), looked + 1, 10000);

        QVERIFY(peerMakesNewKeys(*state));

        service().loseConfirmations(f.me.id);
        const qint64 secondTempId = send(*state, u"После новых ключей"_s);
        QVERIFY(secondTempId);
        QTRY_COMPARE_WITH_TIMEOUT(service().messagesBetween(f.me.id, m_peer.id).size(), 2, 10000);
        QCOMPARE(f.decrypt(m_peer, service().messagesBetween(f.me.id, m_peer.id).last().content),
                 u"После новых ключей"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.harness.requests(u"GET"_s, history).size(), looked + 2, 10000);
        QVERIFY(!ConversationFixture::byTempId(*state->model(), firstTempId)->id());
        QVERIFY(!ConversationFixture::byTempId(*state->model(), secondTempId)->id());

        f.harness.dropSockets(f.me.id);
        for (const qint64 tempId : {firstTempId, secondTempId})
            QTRY_VERIFY_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), tempId)->id().has_value(), 15000);
        QCOMPARE(ConversationFixture::byTempId(*state->model(), firstTempId)->id(), std::optional(firstServerId));
        QTest::qWait(300);
        QCOMPARE(service().messagesBetween(f.me.id, m_peer.id).size(), 2);
    }

    // A message whose confirmation was lost goes again under the peer's new keys (the history
    // the outbox looks in lagging behind meanwhile) and is lost on that socket: the service's copy
    // from before, under the old keys, is still found as the same message, and it never goes twice.
    void copyFromBeforeNewKeysStillConfirmsIt()
    {
        auto state = f.openChat(peer());
        const qsizetype looked = f.harness.requests(u"GET"_s, historyPath()).size();
        const auto [tempId, serverId] = failedWithItsCopyUnseen(*state, u"До новых ключей"_s);
        QVERIFY(tempId && serverId);
        QVERIFY(peerMakesNewKeys(*state));

        f.harness.failNext(historyPath(), 200, 1, {{u"messages"_s, QJsonArray()}});
        service().ignorePrivateMessages(f.me.id);
        f.harness.dropSockets(f.me.id);
        QTRY_COMPARE_WITH_TIMEOUT(f.harness.frames(u"private_message"_s).size(), 2, 10000);
        QCOMPARE(opens(f.harness.frames(u"private_message"_s).last().frame.value(u"content"_s).toString()),
                 std::optional(u"До новых ключей"_s));
        QTRY_COMPARE_WITH_TIMEOUT(f.harness.requests(u"GET"_s, historyPath()).size(), looked + 3, 10000);
        f.harness.dropSockets(f.me.id);
        confirmedAsItsOnlyCopy(*state, tempId, serverId);
    }

    // The peer writes more than a page of history after a message whose confirmation was lost:
    // the next socket still finds the service's copy, further back, and does not send it again.
    void copyBehindAPageOfThePeersMessagesIsFound()
    {
        auto state = f.openChat(peer());
        const auto [tempId, serverId] = failedWithItsCopyUnseen(*state, u"Перед потоком"_s);
        QVERIFY(tempId && serverId);
        constexpr int burst = 45;
        for (int i = 0; i < burst; ++i)
            f.sendToMe(m_peer, u"Поток %1"_s.arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(service().messagesBetween(f.me.id, m_peer.id).size(), burst + 1, 10000);

        f.harness.dropSockets(f.me.id);
        QTRY_VERIFY_WITH_TIMEOUT(ConversationFixture::byTempId(*state->model(), tempId)->id().has_value(), 15000);
        QCOMPARE(ConversationFixture::byTempId(*state->model(), tempId)->id(), std::optional(serverId));
        QTest::qWait(300);
        QCOMPARE(atThePeer(), QStringList{u"Перед потоком"_s});
        QCOMPARE(f.harness.frames(u"private_message"_s).size(), 1);
    }

    // Another device of mine sends in the same millisecond, so that its message bears my
    // message's temporary id: it shows as that device's message, and mine keeps its own id,
    // whether my confirmation came first or was lost.
    void sameTemporaryIdFromAnotherDevice_data()
    {
        QTest::addColumn<bool>("confirmedFirst");
        QTest::newRow("after my confirmation") << true;
        QTest::newRow("my confirmation lost") << false;
    }

    void sameTemporaryIdFromAnotherDevice()
    {
        QFETCH(bool, confirmedFirst);
        auto state = f.openChat(peer());
        const QString mine = u"С этого устройства"_s;
        const QString theirs = u"С другого устройства"_s;
        qint64 tempId = 0;
        qint64 serverId = 0;
        if (confirmedFirst) {
            tempId = send(*state, mine);
            QTRY_VERIFY(tempId && ConversationFixture::byTempId(*state->model(), tempId)->id());
            serverId = *ConversationFixture::byTempId(*state->model(), tempId)->id();
        } else {
            std::tie(tempId, serverId) = sendWithoutConfirmation(*state, mine);
        }
        QVERIFY(tempId && serverId);
        const QString content = awaitTask(f.crypto.encryptMessage(theirs, f.chatKey(m_peer)));
        f.harness.postFrame(f.me.id, QJsonObject{{u"type"_s, u"private_message"_s},
                                                 {u"receiver_id"_s, m_peer.id},
                                                 {u"message_type"_s, u"text"_s},
                                                 {u"content"_s, content},
                                                 {u"content50"_s, content},
                                                 {u"temp_id"_s, tempId}});
        QTRY_COMPARE_WITH_TIMEOUT(countOf(*state->model(), theirs), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(byText(*state->model(), mine)->id(), std::optional(serverId), 10000);
        QTest::qWait(300);
        QCOMPARE(countOf(*state->model(), mine), 1);
        QCOMPARE(countOf(*state->model(), theirs), 1);
        QCOMPARE(byText(*state->model(), mine)->id(), std::optional(serverId));
        QVERIFY(byText(*state->model(), theirs)->id() && byText(*state->model(), theirs)->id() != std::optional(serverId));
        QCOMPARE(service().messagesBetween(f.me.id, m_peer.id).size(), 2);
    }

    // The service comes back from a restart: the socket opens while its history still fails. A
    // message whose confirmation was lost is not sent again blind; once the history answers, the
    // copy is found there, and the peer has it once.
    void resendWaitsForTheHistoryAfterAReconnect()
    {
        auto state = f.openChat(peer());
        const auto [tempId, serverId] = failedWithItsCopyUnseen(*state, u"Пока сервис перезапускался"_s);
        QVERIFY(tempId && serverId);
        f.harness.failNext(historyPath(), 503, 6);
        f.harness.dropSockets(f.me.id);
        confirmedAsItsOnlyCopy(*state, tempId, serverId);
        QCOMPARE(f.harness.frames(u"private_message"_s).size(), 1);
    }

    // The peer makes new keys while a photo is being uploaded: the frame that follows the upload
    // is sealed under the new keys (text, preview and the file's key), as the chat knows them now.
    void sendSpanningThePeersNewKeys()
    {
        auto state = f.openChat(peer());
        const QString path = m_picked.filePath(u"во время смены.jpg"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(20000, 'k')) == 20000);
        file.close();
        const QString upload = u"/media/v2/upload"_s;
        f.harness.holdAnswers(upload);
        const auto release = qScopeGuard([&] { f.harness.releaseAnswers(upload); });
        QSignalSpy finished(state->pipeline(), &SendPipeline::runFinished);
        state->setAttachment(MessageType::image, path, std::nullopt, std::nullopt);
        state->setMessageText(u"Подпись"_s);
        state->sendMessage();
        QVERIFY(f.harness.waitForHeld(upload));

        QVERIFY(peerMakesNewKeys(*state));
        f.harness.releaseAnswers(upload);

        QVERIFY(finished.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(service().messagesBetween(f.me.id, m_peer.id).size(), 1, 10000);
        const devservice::StoredMessage arrived = service().messagesBetween(f.me.id, m_peer.id).first();
        const QByteArray chatKey = f.chatKey(m_peer);
        QCOMPARE(opens(arrived.content), std::optional(u"Подпись"_s));
        QCOMPARE(opens(arrived.content50), std::optional(u"Подпись"_s));
        QVERIFY(awaitTask(f.crypto.decryptAesKey(arrived.encryptedKey, chatKey)).has_value());
    }
};

QTEST_MAIN(TstMessagePath)
#include "tst_message_path.moc"

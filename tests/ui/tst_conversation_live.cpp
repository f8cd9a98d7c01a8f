#include "item_tree.h"
#include "qml_window.h"

#include "app/app_globals.h"
#include "app/navigator.h"
#include "app/screen_environment_install.h"
#include "core/app_error.h"
#include "conversation_fixture.h"
#include "data/repositories/contact_repository.h"
#include "logic/outbox.h"
#include "presentation/screens/chat/chat_events.h"
#include "presentation/screens/chat/message_actions.h"
#include "presentation/screens/chat/send_pipeline.h"
#include "presentation/screens/contacts_screen_state.h"
#include "presentation/screens/forward_contact_picker_screen.h"

#include <QQuickItem>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

Q_DECLARE_METATYPE(uitest::Look)

namespace {

using uitest::shownOnScreen;
using uitest::itemNamed;
using uitest::shownWithText;

// Chats the picker offers, previews already in the clear.
class PickerRepository : public ContactRepository
{
public:
    enum class Kind
    {
        chats,
        empty,
        failing
    };
    explicit PickerRepository(Kind kind) : m_kind(kind) {}

    QCoro::Task<QList<Contact>> fetchChatContacts() override
    {
        if (m_kind == Kind::failing)
            throw AppError(u"Failed to load contacts"_s);
        QList<Contact> list;
        if (m_kind == Kind::empty)
            co_return list;
        const QDateTime today = QDateTime::currentDateTime();
        const auto add = [&](qint64 id, const QString &name, const QString &surname, std::optional<QString> text,
                             MessageType type, bool decrypted, QTime at) {
            Contact::Fields f;
            f.id = id;
            f.username = u"user%1"_s.arg(id);
            f.name = name;
            f.surname = surname;
            f.lastMessage = std::move(text);
            f.lastMessageType = type;
            f.isLastMsgDecrypted = decrypted;
            f.lastMessageTime = QDateTime(today.date(), at);
            list.append(Contact(f));
        };
        add(2, u"Анна"_s, u"Петрова"_s, u"Увидимся завтра в десять у входа в парк"_s, MessageType::text, true,
            QTime(9, 5));
        add(3, u"Борис"_s, u"Unknown"_s, u"смотри"_s, MessageType::image, true, QTime(8, 41));
        add(4, u"Вера"_s, u"Ким"_s, u"AAAAbase64cipher"_s, MessageType::text, false, QTime(7, 0));
        add(5, u"Unknown"_s, u"Unknown"_s, std::nullopt, MessageType::text, false, QTime(6, 30));
        add(6, u"Григорий"_s, u"Лебедев"_s, u""_s, MessageType::voiceNote, true, QTime(0, 2));
        co_return list;
    }

private:
    Kind m_kind;
};

// The conversation view of that contact on screen (a pane's view is no QObject child of the root).
ChatScreenState *chatOnScreen(QQuickItem *root, qint64 contactId)
{
    return heldBy<ChatScreenState>(root, "chatState",
                                   [contactId](ChatScreenState *state) { return state->contactId() == contactId; });
}

void click(QQuickWindow *window, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

} // namespace

// The live conversation's views in a real window: the forward picker, the edit dialog, and reads
// that wait for the window to be shown.
class TstConversationLive : public QObject
{
    Q_OBJECT

    ConversationFixture f;
    CryptoService m_crypto;
    std::unique_ptr<ContactProvider> m_provider;

    void provide(PickerRepository::Kind kind)
    {
        m_provider = std::make_unique<ContactProvider>(m_crypto, std::make_unique<PickerRepository>(kind));
        ScreenEnvironment::current().contactProvider = [this] { return m_provider.get(); };
    }

    static QList<Look> looks()
    {
        QList<Look> all;
        for (const bool dark : {false, true})
            for (const Width width : {Width::narrow, Width::wide})
                all.append(Look{dark, width});
        return all;
    }

private slots:
    void initTestCase() { QVERIFY(f.startConversation()); }

    void init()
    {
        applyTheme(false);
        f.installEnvironment();
        f.resetConversation();
        m_provider.reset();
    }

    // The picker loaded, failed and with a chat chosen, in every look.
    void pickerViews_data()
    {
        QTest::addColumn<Look>("look");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        for (const Look &look : looks()) {
            QTest::newRow(qPrintable(u"selected "_s + look.suffix()))
                << look << int(PickerRepository::Kind::chats) << u"forward-picker-selected"_s;
            QTest::newRow(qPrintable(u"empty "_s + look.suffix()))
                << look << int(PickerRepository::Kind::empty) << u"forward-picker-empty"_s;
            QTest::newRow(qPrintable(u"error "_s + look.suffix()))
                << look << int(PickerRepository::Kind::failing) << u"forward-picker-error"_s;
        }
    }
    void pickerViews()
    {
        QFETCH(Look, look);
        QFETCH(int, kind);
        QFETCH(QString, name);
        provide(PickerRepository::Kind(kind));
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ForwardContactPickerScreen.qml"_s), look));
        QVERIFY(w.waitForReady());
        auto *state = w.root()->property("pickerState").value<ForwardContactPickerScreenState *>();
        QVERIFY(state);
        QTRY_VERIFY(!state->isLoading());
        auto *root = qobject_cast<QQuickItem *>(w.root());
        if (PickerRepository::Kind(kind) == PickerRepository::Kind::empty)
            QVERIFY(shownWithText(root, u"Нет активных чатов для пересылки."_s));
        if (PickerRepository::Kind(kind) == PickerRepository::Kind::failing)
            QVERIFY(shownWithText(root, u"Ошибка: Exception: Failed to load contacts"_s));
        if (PickerRepository::Kind(kind) == PickerRepository::Kind::chats) {
            QTRY_VERIFY(itemNamed(root, u"pickerRow_3"_s));
            click(w.window(), itemNamed(root, u"pickerRow_3"_s));
            QTRY_COMPARE(state->selectedContactIdValue().toLongLong(), 3);
            QQuickItem *check = itemNamed(itemNamed(root, u"pickerRow_3"_s), u"pickerCheck"_s);
            QTRY_COMPARE(check->scale(), 1.0);
        }
        QVERIFY(!w.screenshot(name, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // "Далее" only with a chat chosen; a second tap clears the choice; one chat at a time; the
    // rows' names, initials, previews and times.
    void pickerSelection()
    {
        provide(PickerRepository::Kind::chats);
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/ForwardContactPickerScreen.qml"_s), Look{}));
        QVERIFY(w.waitForReady());
        auto *state = w.root()->property("pickerState").value<ForwardContactPickerScreenState *>();
        QTRY_VERIFY(!state->isLoading());
        auto *root = qobject_cast<QQuickItem *>(w.root());
        QQuickItem *next = itemNamed(root, u"pickerNext"_s);
        QTRY_VERIFY(itemNamed(root, u"pickerRow_2"_s));
        QVERIFY(!next->isEnabled());

        click(w.window(), itemNamed(root, u"pickerRow_2"_s));
        QTRY_VERIFY(next->isEnabled());
        click(w.window(), itemNamed(root, u"pickerRow_2"_s));
        QTRY_VERIFY(!next->isEnabled());
        click(w.window(), itemNamed(root, u"pickerRow_2"_s));
        click(w.window(), itemNamed(root, u"pickerRow_4"_s));
        QTRY_COMPARE(state->selectedContactIdValue().toLongLong(), 4);
        QVERIFY(!itemNamed(root, u"pickerRow_2"_s)->property("isSelected").toBool());

        for (const QString &text :
             {u"Анна Петрова"_s, u"АП"_s, u"Увидимся завтра в десять у входа в парк"_s, u"09:05"_s, u"Борис"_s,
              u"[Фото] смотри"_s,
              u"[не удалось расшифровать: Exception: Публичный ключ собеседника не найден]"_s, u"Нет сообщений"_s, u"?"_s, u"[Голосовое]"_s})
            QVERIFY2(shownWithText(root, text), qPrintable(text));
        // Both names "Unknown": an empty name.
        QQuickItem *unknown = itemNamed(root, u"pickerRow_5"_s);
        QCOMPARE(unknown->property("displayName").toString(), QString());

        QSignalSpy finished(state, &ForwardContactPickerScreenState::finished);
        click(w.window(), next);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0].at(0).value<Contact>().id(), 4);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // The edit dialog with a message's text, in every look; its buttons answer.
    void editDialog_data()
    {
        QTest::addColumn<Look>("look");
        for (const Look &look : looks())
            QTest::newRow(qPrintable(look.suffix())) << look;
    }
    void editDialog()
    {
        QFETCH(Look, look);
        ChatScreenState chat;
        QmlWindow w;
        QVERIFY(w.loadComponent(uitest::testFile(u"EditDialogProbe.qml"_s), look,
                                {{u"actions"_s, QVariant::fromValue(chat.actions())}}));
        QVERIFY(w.waitForReady());
        QMetaObject::invokeMethod(w.root(), "openDialog", Q_ARG(QVariant, u"Встречаемся в 10, у входа в парк"_s));
        QObject *dialog = w.root()->property("dialog").value<QObject *>();
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::qWait(300);
        QVERIFY(!w.screenshot(u"edit-message-dialog"_s, look).isEmpty());

        QSignalSpy closed(chat.actions(), &MessageActions::editDialogClosed);
        QQuickItem *save = itemNamed(w.window()->contentItem(), u"editSave"_s);
        QVERIFY(save);
        dialog->setProperty("text", u"Встречаемся в 11"_s);
        click(w.window(), save);
        QTRY_COMPARE(closed.size(), 1);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    // Reads follow what is shown: an item more than 35 per cent in view is read, exactly 35 is not;
    // while the window is hidden or minimised nothing is, and it is once the window shows again.
    // The newest end in view reads the whole chat, and that too waits for the window.
    void readsWaitForTheWindow_data()
    {
        QTest::addColumn<QString>("hide"); // how the window is out of sight while the list moves
        QTest::newRow("shown") << QString();
        QTest::newRow("minimised") << u"minimise"_s;
        QTest::newRow("hidden") << u"hide"_s;
    }
    void readsWaitForTheWindow()
    {
        QFETCH(QString, hide);
        const auto peer = f.harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
        QList<qint64> ids;
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (int i = 0; i < 4; ++i)
            ids.append(f.store(peer, f.me, u"сообщение %1"_s.arg(i), start.addSecs(60 * i)));
        // Opened at the oldest unread message: nothing is read all at once.
        auto chat = f.openChat(ConversationFixture::contactOf(peer, u"Анна"_s)
                                   .copyWith({.firstUnreadMessageId = ids.first()}));
        QmlWindow w;
        QVERIFY(w.loadComponent(uitest::testFile(u"ReadsList.qml"_s), QSize(400, 600),
                                {{u"chat"_s, QVariant::fromValue(chat.get())}}));
        QVERIFY(w.waitForReady());
        chat->setWindow(w.window());
        auto *list = w.find<QQuickItem>(u"readsList"_s);
        QVERIFY(list);
        // List row 0 is the newest message.
        const auto status = [&](int row) { return chat->model()->messageAt(row)->status(); };
        QTRY_COMPARE(chat->model()->rowCount(), 4);
        f.harness.clearRecords();
        const auto outOfSight = [&] {
            if (hide == u"minimise"_s)
                w.window()->showMinimized();
            else if (hide == u"hide"_s)
                w.window()->hide();
        };
        const auto backInSight = [&] {
            if (hide.isEmpty())
                return true;
            QTest::qWait(50);
            if (status(2) == MessageStatus::read || !f.sent(u"read_receipt"_s).isEmpty())
                return false;
            w.window()->showNormal();
            return QTest::qWaitForWindowExposed(w.window());
        };

        outOfSight();
        // Rows 1 (35 of its 100 pixels) and 2 (all of it) in the 135-pixel viewport.
        list->setProperty("contentY", 165.0);
        w.root()->setProperty("reporting", true);
        chat->reportPositions(list);
        QVERIFY(backInSight());
        QTRY_COMPARE(status(2), MessageStatus::read);
        QCOMPARE(status(1), MessageStatus::delivered);
        list->setProperty("contentY", 164.0);
        QTRY_COMPARE(status(1), MessageStatus::read);
        QCOMPARE(status(0), MessageStatus::delivered);
        QCOMPARE(status(3), MessageStatus::delivered);
        QTRY_COMPARE(f.sent(u"read_receipt"_s).size(), 2);

        outOfSight();
        list->setProperty("contentY", 0.0);
        chat->reportPositions(list);
        if (!hide.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(status(0), MessageStatus::delivered);
            QVERIFY(f.sent(u"read_all_chat"_s).isEmpty());
            w.window()->showNormal();
            QVERIFY(QTest::qWaitForWindowExposed(w.window()));
        }
        QTRY_COMPARE(f.sent(u"read_all_chat"_s).size(), 1);
        QCOMPARE(status(0), MessageStatus::read);
        QCOMPARE(status(3), MessageStatus::read);
        ZV_VERIFY_NO_QML_WARNINGS(w);
        chat.reset();
    }

    // The menu's forward opens the picker on the root navigator: going back forwards nothing; a
    // chat chosen there gets the message, here the open chat itself.
    void forwardThroughThePicker_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("back") << false;
        QTest::newRow("this chat chosen") << true;
    }
    void forwardThroughThePicker()
    {
        QFETCH(bool, choose);
        const auto peer = f.harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
        f.store(peer, f.me, u"Переслать это"_s, QDateTime::currentDateTimeUtc().addSecs(-60));
        awaitTask(f.provider->loadContacts(false));
        ScreenEnvironment::current().pushRoute = [](const QString &route, const QVariantMap &properties) {
            return navigatorKey()->push(route, properties, Navigator::Immediate);
        };
        QmlWindow w;
        QVERIFY(w.loadComponent(uitest::testFile(u"StackProbe.qml"_s), Look{}));
        QVERIFY(w.waitForReady());
        auto chat = f.openChat(ConversationFixture::contactOf(peer, u"Анна"_s));
        QTRY_COMPARE(chat->model()->count(), 1);
        const MessageModel message = chat->model()->at(0);
        QSignalSpy forwarded(chat->actions(), &MessageActions::forwardFinished);

        auto showing = chat->actions()->showForwardContactPicker(message);
        ForwardContactPickerScreenState *picker = nullptr;
        QTRY_VERIFY((picker = navigatorKey()->routeObserver()->currentPage()->property("pickerState")
                                  .value<ForwardContactPickerScreenState *>()));
        QTRY_VERIFY(!picker->isLoading());
        if (choose) {
            const QList<Contact> &chats = f.provider->contacts();
            const auto at = std::find_if(chats.cbegin(), chats.cend(), [&](const Contact &c) { return c.id() == peer.id; });
            QVERIFY(at != chats.cend());
            picker->toggle(int(at - chats.cbegin()));
            picker->proceed();
        } else {
            picker->goBack();
        }
        awaitTask(std::move(showing));
        QTRY_VERIFY(!navigatorKey()->routeObserver()->currentPage()->property("pickerState").isValid() ||
                    navigatorKey()->routeObserver()->currentPage()->property("pickerState").isNull());
        QCOMPARE(forwarded.size(), choose ? 1 : 0);
        QCOMPARE(chat->model()->count(), choose ? 2 : 1);
        if (choose)
            QTRY_COMPARE(chat->model()->at(1).status(), MessageStatus::sent);
        ZV_VERIFY_NO_QML_WARNINGS(w);
        ScreenEnvironment::current().pushRoute = {};
    }

    // A conversation with a read, a failed and a sending message and the snack bar of a failed
    // send, in every look.
    void chatWithMarks_data()
    {
        QTest::addColumn<Look>("look");
        for (const Look &look : looks())
            QTest::newRow(qPrintable(look.suffix())) << look;
    }
    void chatWithMarks()
    {
        QFETCH(Look, look);
        const auto peer = f.harness.createUser({.firstName = u"Анна"_s, .lastName = u"Петрова"_s, .withKeys = true});
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-1800);
        for (int i = 0; i < 3; ++i) {
            devservice::StoredMessage m;
            const bool mine = i == 1;
            m.senderId = mine ? f.me.id : peer.id;
            m.receiverId = mine ? peer.id : f.me.id;
            m.content = f.encrypt(mine ? f.me : peer, mine ? peer : f.me,
                                  QStringList{u"Привет! Как доехал?"_s, u"Отлично, уже на месте."_s,
                                              u"Тогда до встречи в десять"_s}[i]);
            m.timestamp = start.addSecs(60 * i);
            m.deliveredAt = m.timestamp;
            m.readAt = m.timestamp.addSecs(10);
            f.harness.service().insertMessage(m);
        }
        awaitTask(f.provider->loadContacts(false));

        QmlWindow w;
        QVERIFY(w.loadComponent(uitest::testFile(u"MainWithSnackBar.qml"_s), look));
        QVERIFY(w.waitForReady());
        auto *main = w.find<ContactsScreenState>(u"contactsScreenState"_s);
        QVERIFY(main);
        main->selectContactById(peer.id);
        ChatScreenState *chat = nullptr;
        QTRY_VERIFY((chat = chatOnScreen(w.window()->contentItem(), peer.id)));
        QTRY_COMPARE(chat->model()->count(), 3);
        MessageListModel &model = *chat->model();
        SocketService &socket = SocketService::instance();
        const auto delays = socket.delays;

        // Read by the contact.
        chat->setMessageText(u"Выхожу, буду через 15 минут"_s);
        chat->sendMessage();
        QTRY_VERIFY(model.at(model.count() - 1).id().has_value());
        f.harness.postFrame(peer.id, QJsonObject{{u"type"_s, u"read_receipt"_s},
                                                 {u"message_id"_s, *model.at(model.count() - 1).id()}});
        QTRY_COMPARE(model.at(model.count() - 1).status(), MessageStatus::read);

        // Failed without a connection (and its retry kept away from this picture).
        socket.delays.reconnectDelay = std::chrono::hours(1);
        socket.delays.retryBaseDelay = std::chrono::hours(1);
        socket.disconnect();
        chat->setMessageText(u"Это не ушло: нет связи"_s);
        chat->sendMessage();
        QTRY_COMPARE(model.at(model.count() - 1).status(), MessageStatus::failed);
        // The next socket would send it again: that is kept away from this picture too.
        Outbox::instance().withdraw(*model.at(model.count() - 1).tempId());
        socket.delays = delays;
        awaitTask(socket.connect(&f.api));

        // An upload still on its way, then one the service refuses.
        QTemporaryDir picked;
        const QString file = picked.filePath(u"план.pdf"_s);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(40000, 'p'));
        out.close();
        f.harness.setDelay(u"/media/v2/upload"_s, 3000);
        QSignalSpy finished(chat->pipeline(), &SendPipeline::runFinished);
        chat->setMessageText(u"План на завтра"_s);
        chat->setAttachment(MessageType::file, file, u"план.pdf"_s, std::nullopt);
        chat->sendMessage();
        QTRY_COMPARE(model.at(model.count() - 1).status(), MessageStatus::sending);
        QTest::qWait(400);
        QVERIFY(!w.screenshot(u"chat-live-marks"_s, look).isEmpty());

        f.harness.setDelay(u"/media/v2/upload"_s, 0);
        f.harness.failNext(u"/media/v2/upload"_s, 500);
        chat->setAttachment(MessageType::image, file, std::nullopt, std::nullopt);
        chat->sendMessage();
        QTRY_VERIFY(SnackBarQueue::instance()->showing());
        QTest::qWait(400);
        QVERIFY(!w.screenshot(u"chat-live-snack-bar"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
    }
};

QTEST_MAIN(TstConversationLive)
#include "tst_conversation_live.moc"

#include "qml_window.h"

#include "main_window_fixture.h"

#include "app/app_globals.h"
#include "app/screen_environment_install.h"
#include "data/datasources/local_db_service.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/contacts_screen_state.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace uitest;

Q_DECLARE_METATYPE(uitest::Look)

namespace {

bool shownOnScreen(QQuickItem *item)
{
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    return true;
}

QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem *shownWithText(QQuickItem *root, const QString &text)
{
    if (root->property("text").toString() == text && shownOnScreen(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = shownWithText(child, text))
            return found;
    }
    return nullptr;
}

} // namespace

// The conversation view inside the main window, against the in-process service.
class TstChatScreen : public QObject
{
    Q_OBJECT

    MainWindowFixture f;
    CryptoService m_crypto;
    QList<qint64> m_annaIds;

    qint64 store(const ServiceHarness::TestUser &from, const ServiceHarness::TestUser &to, const QString &text,
                 const QDateTime &time, qint64 replyTo = 0, const QString &replyText = {})
    {
        devservice::StoredMessage m;
        m.senderId = from.id;
        m.receiverId = to.id;
        m.content = f.encrypt(from, to, text);
        m.content50 = m.content;
        m.timestamp = time.toUTC();
        m.deliveredAt = m.timestamp;
        m.readAt = m.timestamp.addSecs(30);
        if (replyTo) {
            m.replyToId = replyTo;
            m.replyToText = f.encrypt(from, to, replyText);
        }
        return f.harness.service().insertMessage(m);
    }

    struct Screen
    {
        std::unique_ptr<QmlWindow> window;
        ContactsScreenState *main = nullptr;
    };

    // The main window with the chat list loaded.
    Screen mainWindow(const Look &look)
    {
        Screen s;
        s.window = std::make_unique<QmlWindow>();
        if (!s.window->loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), look) ||
            !s.window->waitForReady())
            return s;
        s.main = s.window->find<ContactsScreenState>(u"contactsScreenState"_s);
        return s;
    }

    // The conversation on screen (a pane's view is no QObject child of the window's root).
    static ChatScreenState *chatState(QQuickItem *root)
    {
        if (auto *state = qvariant_cast<ChatScreenState *>(root->property("chatState")); state && root->isVisible())
            return state;
        for (QQuickItem *child : root->childItems()) {
            if (ChatScreenState *state = chatState(child))
                return state;
        }
        return nullptr;
    }
    static ChatScreenState *chatState(Screen &s) { return chatState(s.window->window()->contentItem()); }

    // The conversation open in it; waits for its first page.
    ChatScreenState *openChat(Screen &s, qint64 userId)
    {
        s.main->selectContactById(userId);
        ChatScreenState *state = nullptr;
        const bool loaded = QTest::qWaitFor([&] {
            state = chatState(s);
            return state && state->contactId() == userId && !state->model()->isEmpty();
        });
        return loaded ? state : nullptr;
    }

    QQuickItem *list(Screen &s) { return itemNamed(s.window->window()->contentItem(), u"messageList"_s); }

private slots:
    void initTestCase()
    {
        QVERIFY(f.start());
        LocalDbService::setDatabaseFolder(f.folder.path());
        // Three days of conversation with Anna, ending today.
        const QDateTime today(QDate::currentDate(), QTime(9, 30), Qt::LocalTime);
        const QDateTime twoDaysAgo = today.addDays(-2);
        const QStringList lines = {
            u"Привет! Ты уже видела план на неделю?"_s,
            u"Да, посмотрела вчера вечером."_s,
            u"Там есть ссылка на отчёт: https://example.org/report?id=42"_s,
            u"Спасибо, гляну."_s,
        };
        for (int i = 0; i < 22; ++i) {
            const bool mine = i % 3 == 1;
            m_annaIds.append(store(mine ? f.me : f.anna, mine ? f.anna : f.me, lines[i % lines.size()] + u" (%1)"_s.arg(i),
                                   twoDaysAgo.addSecs(600 * i)));
        }
        const QDateTime yesterday = today.addDays(-1);
        m_annaIds.append(store(f.anna, f.me,
                               u"Длинное сообщение, чтобы проверить перенос строк: мы встречаемся в десять у "
                               u"главного входа, потом идём в кафе на углу, а после обеда обсуждаем отчёт."_s,
                               yesterday.addSecs(3600 * 4)));
        m_annaIds.append(store(f.me, f.anna, u"Отлично, договорились 👍"_s, yesterday.addSecs(3600 * 5),
                               m_annaIds.last(), u"Длинное сообщение, чтобы проверить перенос строк"_s));
        m_annaIds.append(store(f.anna, f.me, u"Доброе утро!"_s, today.addSecs(-3600)));
        m_annaIds.append(store(f.me, f.anna, u"Доброе! Уже в пути."_s, today.addSecs(-3000)));
        store(f.boris, f.me, u"Борис на связи"_s, today.addSecs(-7200));
        store(f.me, f.boris, u"Привет, Борис"_s, today.addSecs(-7000));
    }

    void init()
    {
        applyTheme(false);
        f.reset();
        f.installEnvironment();
        ScreenEnvironment::current().localDb = [] { return LocalDbService::instance(); };
        awaitTask(LocalDbService::deleteDatabase(f.folder.filePath(LocalDbService::fileName)));
        awaitTask(f.provider->loadContacts(false));
    }

    void cleanup() { ScreenEnvironment::current().localDb = {}; }

    void conversation_data()
    {
        QTest::addColumn<Look>("look");
        for (bool dark : {false, true})
            for (Width width : {Width::narrow, Width::wide}) {
                const Look look{dark, width};
                QTest::newRow(qPrintable(look.suffix())) << look;
            }
    }

    // The conversation in every look: both sides, replies, dividers, the input bar with its
    // previews, scrolled up with the button and the loader, and recording.
    void conversation()
    {
        QFETCH(Look, look);
        Screen s = mainWindow(look);
        QVERIFY(s.main);
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QTRY_VERIFY(shownWithText(s.window->window()->contentItem(), u"Доброе! Уже в пути."_s));
        QVERIFY(shownWithText(s.window->window()->contentItem(), u"Сегодня"_s));
        QVERIFY(shownWithText(s.window->window()->contentItem(), u"Вчера"_s));
        QVERIFY(itemNamed(s.window->window()->contentItem(), u"backButton"_s)->isVisible() ==
                (look.width == Width::narrow));
        QTest::qWait(300);
        QVERIFY(!s.window->screenshot(u"chat-conversation"_s, look).isEmpty());

        state->replyWithSwipe(2);
        state->setAttachment(MessageType::file, u"/tmp/Квартальный отчёт.pdf"_s, u"Квартальный отчёт.pdf"_s,
                             std::nullopt);
        state->setMessageText(u"Посмотри, пожалуйста"_s);
        QTRY_VERIFY(shownWithText(s.window->window()->contentItem(), u"FILE"_s));
        QTest::qWait(100);
        QVERIFY(!s.window->screenshot(u"chat-previews"_s, look).isEmpty());

        state->cancelAttachment();
        state->clearReply();
        state->setRecording({.isRecording = true, .durationText = u"0:07"_s});
        QTRY_VERIFY(shownWithText(s.window->window()->contentItem(), u"Смахните влево для отмены"_s));
        QTest::qWait(100);
        QVERIFY(!s.window->screenshot(u"chat-recording"_s, look).isEmpty());
        state->setRecording({});

        // Up to the oldest loaded message: the button shows, the older page comes.
        QQuickItem *messages = list(s);
        QMetaObject::invokeMethod(messages, "positionViewAtIndex", Q_ARG(int, int(state->model()->count()) - 1),
                                  Q_ARG(int, 0));
        QTRY_VERIFY(state->history()->showScrollToBottom());
        QTRY_VERIFY(itemNamed(s.window->window()->contentItem(), u"scrollToBottom"_s)->opacity() == 1.0);
        QTest::qWait(100);
        QVERIFY(!s.window->screenshot(u"chat-scrolled"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }
};

QTEST_MAIN(TstChatScreen)
#include "tst_chat_screen.moc"

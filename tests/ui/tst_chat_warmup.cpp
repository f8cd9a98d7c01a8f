#include "item_tree.h"
#include "qml_window.h"

#include "main_window_fixture.h"

#include "app/screen_environment_install.h"
#include "data/datasources/local_db_service.h"
#include "platform/media_warmup.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/contacts_screen_state.h"
#include "presentation/screens/main_window/chat_warmup.h"

#include <QAccessible>
#include <QLoggingCategory>
#include <QMutex>
#include <QtTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace uitest;

Q_DECLARE_METATYPE(uitest::Look)

namespace {

// Shader programs the window's renderer makes, as its program cache reports them (from the
// render thread): each is one it had not made before in this process.
QMutex programsMutex;
int programsMade = 0;
QtMessageHandler previousHandler = nullptr;

void countPrograms(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "qt.opengl.diskcache") == 0) {
        if (message.startsWith(u"Saving program binary"_s) || message.startsWith(u"Program binary received"_s)) {
            QMutexLocker lock(&programsMutex);
            ++programsMade;
        }
        return;
    }
    previousHandler(type, context, message);
}

int programs()
{
    QMutexLocker lock(&programsMutex);
    return programsMade;
}

// The interfaces the accessibility tree holds under the window, depth first.
void collectAccessible(QAccessibleInterface *node, QList<QObject *> &objects, int depth = 0)
{
    if (!node || depth > 200)
        return;
    if (QObject *object = node->object())
        objects.append(object);
    for (int i = 0; i < node->childCount(); ++i)
        collectAccessible(node->child(i), objects, depth + 1);
}

bool isMessageItem(const QObject *object)
{
    return QByteArray(object->metaObject()->className()).startsWith("ChatMessageItem");
}

// The visible message rows (no loader rows) in the item tree under root.
void collectRows(QQuickItem *root, QList<QQuickItem *> &rows)
{
    if (isMessageItem(root) && root->isVisible() && root->property("isMessage").toBool())
        rows.append(root);
    for (QQuickItem *child : root->childItems())
        collectRows(child, rows);
}

} // namespace

// The made-up conversation the main window draws once, out of sight, before the first chat opens.
class TstChatWarmup : public QObject
{
    Q_OBJECT

    MainWindowFixture f;

    struct Screen
    {
        std::unique_ptr<QmlWindow> window;
        ContactsScreenState *main = nullptr;
        ChatWarmup *warmup = nullptr;
    };

    Screen mainWindow(const Look &look)
    {
        Screen s;
        s.window = std::make_unique<QmlWindow>();
        if (!s.window->loadComponent(moduleFile(u"qml/screens/ContactsScreen.qml"_s), look) ||
            !s.window->waitForReady())
            return s;
        s.main = s.window->find<ContactsScreenState>(u"contactsScreenState"_s);
        s.warmup = s.window->root()->findChild<ChatWarmup *>();
        if (s.main)
            s.main->chatList().firstLoadDelay = 1ms;
        return s;
    }

    static QQuickItem *scene(Screen &s) { return itemNamed(s.window->window()->contentItem(), u"chatWarmupScene"_s); }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(u"qt.opengl.diskcache.debug=true"_s);
        previousHandler = qInstallMessageHandler(countPrograms);
        QVERIFY(f.start());
        LocalDbService::setDatabaseFolder(f.folder.path());
        const QDateTime now = QDateTime::currentDateTime();
        f.store(f.anna, f.me, u"Привет! Как дела?"_s, now.addSecs(-3600));
        f.store(f.me, f.anna, u"Хорошо, спасибо. Созвонимся вечером?"_s, now.addSecs(-3000));
        f.store(f.anna, f.me, u"Да, в семь 👍"_s, now.addSecs(-2400));
        f.store(f.boris, f.me, u"Борис на связи"_s, now.addSecs(-7200));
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

    void cleanup()
    {
        ChatWarmup::setHeldForTests(false);
        QAccessible::setActive(false);
        ScreenEnvironment::current().localDb = {};
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    // First, while nothing in this process has started it: the media framework's warm-up (its
    // backend's libraries and GStreamer's registry, some megabytes) begins after a frame of the
    // loaded list is out, not while that frame is made.
    void mediaWarmupAfterTheListFrame()
    {
        QVERIFY(!MediaWarmup::started());
        Screen s = mainWindow(Look{false, Width::wide});
        QVERIFY(s.main && s.warmup);
        std::optional<bool> startedWhenSettled;
        connect(s.main, &ContactsScreenState::changed, this, [&] {
            if (s.main->listSettled() && !startedWhenSettled)
                startedWhenSettled = MediaWarmup::started();
        });
        QTRY_VERIFY_WITH_TIMEOUT(startedWhenSettled.has_value(), 10000);
        QVERIFY2(!*startedWhenSettled, "the media warm-up began before the loaded list's frame");
        QTRY_VERIFY(MediaWarmup::started());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    void unseen_data()
    {
        QTest::addColumn<Look>("look");
        for (const Look look : {Look{false, Width::narrow}, Look{true, Width::wide}})
            QTest::newRow(qPrintable(look.suffix())) << look;
    }

    // The scene comes after the chat list's names and previews are on screen, leaves the
    // window's picture as it was, takes no press, and goes after its frame; the first chat
    // opened then makes no shader program of its own.
    void unseen()
    {
        QFETCH(Look, look);
        ChatWarmup::setHeldForTests(true);
        Screen s = mainWindow(look);
        QVERIFY(s.main && s.warmup);
        QQuickItem *root = s.window->window()->contentItem();
        bool listShownFirst = false;
        connect(s.warmup, &ChatWarmup::changed, this, [&] {
            if (s.warmup->loading())
                listShownFirst = shownWithText(root, u"Да, в семь 👍"_s) && shownWithText(root, u"Борис на связи"_s);
        });
        const int programsBefore = programs();
        QTRY_VERIFY_WITH_TIMEOUT(s.warmup->loading() && scene(s), 10000);
        QVERIFY2(listShownFirst, "the scene came before the chat list's names and previews");
        QQuickItem *made = scene(s);
        QList<QQuickItem *> rows;
        QTRY_VERIFY((rows.clear(), collectRows(made, rows), rows.size() == s.warmup->rows()->count()));
        QQuickItem *bubble = rows.first();
        QTest::qWait(200);
        QVERIFY2(programs() > programsBefore, "the scene made no shader program");
        const QImage during = s.window->window()->grabWindow();
        QVERIFY(!s.window->screenshot(u"chat-warmup"_s, look).isEmpty());

        // A press where a made-up bubble lies, beside the chat list in the wide layout.
        if (look.width == Width::wide) {
            const QPointF at = bubble->mapToScene(QPointF(bubble->width() - 40, bubble->height() / 2));
            QVERIFY(at.x() > s.main->listWidth() + 100);
            QTest::mouseClick(s.window->window(), Qt::LeftButton, {}, at.toPoint());
            QTest::qWait(100);
            QVERIFY(!s.window->find<QObject>(u"bubbleMenu"_s));
            QVERIFY(s.main->property("selectedContactId").isNull());
        }

        ChatWarmup::setHeldForTests(false);
        QTRY_VERIFY(s.warmup->done());
        QTRY_VERIFY(!scene(s));
        QTest::qWait(100);
        const QImage after = s.window->window()->grabWindow();
        QCOMPARE(during.size(), after.size());
        QVERIFY2(during == after, "the scene showed in the window's picture");

        const int programsBeforeOpening = programs();
        s.main->selectContactById(f.anna.id);
        QTRY_VERIFY(shownWithText(root, u"Хорошо, спасибо. Созвонимся вечером?"_s));
        QTest::qWait(500);
        QCOMPARE(programs() - programsBeforeOpening, 0);
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // With an assistive technology active the scene is never made, so that it never stands in
    // the accessibility tree; one that becomes active while it stands ends it at once.
    void notForAssistiveTechnology()
    {
        Screen s = mainWindow(Look{false, Width::wide});
        QVERIFY(s.main && s.warmup);
        bool everLoaded = false;
        connect(s.warmup, &ChatWarmup::changed, this, [&] { everLoaded = everLoaded || s.warmup->loading(); });
        QVERIFY(!s.warmup->loading());
        QAccessible::setActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(s.warmup->done(), 10000);
        QTest::qWait(200);
        QVERIFY(!everLoaded);
        QVERIFY(!scene(s));
        QList<QObject *> objects;
        collectAccessible(QAccessible::queryAccessibleInterface(s.window->window()), objects);
        QVERIFY(objects.size() > 5);
        for (QObject *object : std::as_const(objects))
            QVERIFY2(!isMessageItem(object) && object->objectName() != u"chatWarmupScene"_s,
                     object->metaObject()->className());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
        QAccessible::setActive(false);

        ChatWarmup::setHeldForTests(true);
        Screen later = mainWindow(Look{false, Width::wide});
        QTRY_VERIFY_WITH_TIMEOUT(later.warmup->loading() && scene(later), 10000);
        QAccessible::setActive(true);
        QTRY_VERIFY(later.warmup->done());
        QTRY_VERIFY(!scene(later));
        ZV_VERIFY_NO_QML_WARNINGS(*later.window);
    }
};

QTEST_MAIN(TstChatWarmup)
#include "tst_chat_warmup.moc"

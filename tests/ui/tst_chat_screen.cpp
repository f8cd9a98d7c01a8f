#include "item_tree.h"
#include "qml_window.h"

#include "encrypted_media.h"
#include "main_window_fixture.h"

#include "app/app_globals.h"
#include "app/navigator.h"
#include "app/app_registry.h"
#include "core/theme_manager.h"
#include "app/screen_environment_install.h"
#include "data/datasources/local_db_service.h"
#include "presentation/screens/chat/chat_events.h"
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/contacts_screen_state.h"

#include <QBuffer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace uitest;

Q_DECLARE_METATYPE(uitest::Look)

namespace {

using uitest::shownOnScreen;
using uitest::itemNamed;
using uitest::shownWithText;

// Some of the item lies within the list's viewport.
bool inViewport(QQuickItem *item, QQuickItem *list)
{
    const QRectF r = item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
    return r.bottom() > 0 && r.top() < list->height();
}

// A visible item of that name: a list's pooled items keep the names they had.
QQuickItem *shownNamed(QQuickItem *root, const QString &name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = shownNamed(child, name))
            return found;
    }
    return nullptr;
}

// How far the bottom of the item stands above the top of the input bar (below zero: under it).
double gapAboveTheBar(QQuickItem *item, QQuickItem *bar)
{
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return bar->mapToScene(QPointF(0, 0)).y() - r.bottom();
}

// Text typed into the focused item, one character at a time.
void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window, c == u' ' ? Qt::Key_Space : Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
}

} // namespace

// The conversation view inside the main window, against the in-process service.
class TstChatScreen : public QObject
{
    Q_OBJECT

    MainWindowFixture f;
    CryptoService m_crypto;
    QList<qint64> m_annaIds;
    QList<qint64> m_veraIds;

    qint64 store(const ServiceHarness::TestUser &from, const ServiceHarness::TestUser &to, const QString &text,
                 const QDateTime &time, qint64 replyTo = 0, const QString &replyText = {}, bool read = true)
    {
        devservice::StoredMessage m;
        m.senderId = from.id;
        m.receiverId = to.id;
        m.content = f.encrypt(from, to, text);
        m.content50 = m.content;
        m.timestamp = time.toUTC();
        m.deliveredAt = m.timestamp;
        if (read)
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

    // The main window as the only route of Main.qml, so that pages such as the media viewer
    // open above it.
    Screen shellWindow(const Look &look, const QVariantMap &properties = {})
    {
        Screen s;
        applyTheme(look.dark);
        s.window = std::make_unique<QmlWindow>();
        if (!s.window->loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(look.width)) || !s.window->waitForReady())
            return s;
        QObject *page = Navigator::instance()->replaceAll(u"/contacts"_s, properties, Navigator::Immediate);
        s.main = page ? page->findChild<ContactsScreenState *>(u"contactsScreenState"_s) : nullptr;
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

    // The conversation open in it; waits for its first page and the list's move after it (the
    // read check comes last).
    // `created` runs once on the new state, before its history lands.
    ChatScreenState *openChat(Screen &s, qint64 userId, const std::function<void(ChatScreenState *)> &created = {})
    {
        s.main->selectContactById(userId);
        ChatScreenState *state = nullptr;
        ChatScreenState *seen = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            state = chatState(s);
            if (created && state && state != seen && state->contactId() == userId) {
                seen = state;
                created(state);
            }
            return state && state->contactId() == userId && !state->model()->isEmpty();
        });
        if (!shown)
            return nullptr;
        int checks = 0;
        state->history()->initialReadCheck = [&checks] { ++checks; };
        QQuickItem *messages = list(s);
        const bool settled =
            QTest::qWaitFor([&] { return checks > 0 && messages && !messages->property("scrolling").toBool(); });
        state->history()->initialReadCheck = {};
        return settled ? state : nullptr;
    }

    QQuickItem *list(Screen &s) { return itemNamed(s.window->window()->contentItem(), u"messageList"_s); }

private slots:
    void initTestCase()
    {
        // These tests open the main window themselves; the real splash would sign in.
        Navigator::instance()->routes().add(u"/splash"_s, moduleFile(u"qml/components/PlaceholderPage.qml"_s),
                                            {{u"routeName"_s, u"/splash"_s}});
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
        // Vera: sixty messages, the last thirty of hers unread.
        for (int i = 0; i < 60; ++i) {
            const bool mine = i % 2 == 1;
            m_veraIds.append(store(mine ? f.me : f.vera, mine ? f.vera : f.me, u"Вера, сообщение %1"_s.arg(i),
                                   yesterday.addSecs(60 * i), 0, {}, mine || i < 30));
        }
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

        // The header of a contact who is online.
        state->header()->setPresence(true, std::nullopt);
        QTRY_VERIFY(shownWithText(s.window->window()->contentItem(), u"в сети"_s));
        state->replyWithSwipe(2);
        state->setAttachment(MessageType::file, u"/tmp/Квартальный отчёт.pdf"_s, u"Квартальный отчёт.pdf"_s,
                             std::nullopt);
        state->setMessageText(u"Посмотри, пожалуйста"_s);
        QTRY_VERIFY(shownWithText(s.window->window()->contentItem(), u"FILE"_s));
        QQuickItem *area = itemNamed(s.window->window()->contentItem(), u"inputBarArea"_s);
        QTRY_COMPARE(state->inputBarHeight(), area->height());
        QTest::qWait(100);
        QVERIFY(!s.window->screenshot(u"chat-previews"_s, look).isEmpty());

        state->cancelAttachment();
        state->clearReply();
        state->setRecording({.isRecording = true, .durationText = u"0:07"_s});
        QTRY_VERIFY(shownWithText(s.window->window()->contentItem(), u"Смахните влево для отмены"_s));
        QTRY_COMPARE(state->inputBarHeight(), area->height());
        QTest::qWait(100);
        QVERIFY(!s.window->screenshot(u"chat-recording"_s, look).isEmpty());
        state->setRecording({});

        // Up to the oldest loaded message: the button shows, the older page comes.
        QQuickItem *messages = list(s);
        state->history()->userMoved(); // the user scrolls, as with the wheel
        QMetaObject::invokeMethod(messages, "positionViewAtIndex", Q_ARG(int, int(state->model()->count()) - 1),
                                  Q_ARG(int, 0));
        QTRY_VERIFY(state->history()->showScrollToBottom());
        QTRY_VERIFY(itemNamed(s.window->window()->contentItem(), u"scrollToBottom"_s)->opacity() == 1.0);
        QTest::qWait(100);
        QVERIFY(!s.window->screenshot(u"chat-scrolled"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // The field grows with each line up to five, then scrolls; the bar stays within 250 and the
    // list's bottom margin follows the measured bar.
    void fieldGrowsToFiveLines()
    {
        Screen s = mainWindow(Look{false, Width::wide});
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QQuickItem *root = s.window->window()->contentItem();
        QQuickItem *field = itemNamed(root, u"messageField"_s);
        QQuickItem *scroller = itemNamed(root, u"messageScroller"_s);
        QQuickItem *area = itemNamed(root, u"inputBarArea"_s);
        QVERIFY(field && scroller && area);
        QQuickItem *bar = scroller;
        while (bar && !bar->property("maxFieldHeight").isValid())
            bar = bar->parentItem();
        QVERIFY(bar);
        field->forceActiveFocus();
        QList<double> heights;
        for (int line = 1; line <= 7; ++line) {
            if (line > 1)
                QTest::keyClick(s.window->window(), Qt::Key_Return, Qt::ControlModifier);
            typeText(s.window->window(), u"строка %1"_s.arg(line));
            QTRY_COMPARE(state->messageText().count(u'\n'), line - 1);
            // The layout applies the field's height on its next polish, which a busy machine
            // delays: wait for the height the bar asks for instead of a fixed time.
            QTRY_COMPARE(field->property("lineCount").toInt(), line);
            QTRY_COMPARE(scroller->height(),
                         std::min(field->implicitHeight(), bar->property("maxFieldHeight").toReal()));
            QTRY_COMPARE(state->inputBarHeight(), area->height());
            heights.append(scroller->height());
        }
        QCOMPARE(state->messageText().count(u'\n'), 6);
        for (int i = 1; i < 5; ++i)
            QVERIFY2(heights[i] > heights[i - 1], qPrintable(u"line %1"_s.arg(i + 1)));
        QCOMPARE(heights[5], heights[4]); // the sixth line scrolls
        QCOMPARE(heights[6], heights[4]);
        // With both previews the bar still fits.
        state->replyWithSwipe(0);
        state->setAttachment(MessageType::image, u"/tmp/a.png"_s, u"a.png"_s, std::nullopt);
        QTRY_COMPARE(state->inputBarHeight(), area->height());
        QVERIFY(area->height() <= 250);
        QQuickItem *messages = list(s);
        QCOMPARE(messages->property("bottomMargin").toDouble(), state->inputBarHeight() + 20);
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // Enter sends only what can be sent; Ctrl+Enter and Meta+Enter put a line break in place of
    // the selection.
    void keys()
    {
        Screen s = mainWindow(Look{false, Width::narrow});
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QSignalSpy sent(state, &ChatScreenState::sendRequested);
        auto *field = itemNamed(s.window->window()->contentItem(), u"messageField"_s);
        field->forceActiveFocus();
        QQuickWindow *w = s.window->window();
        typeText(w, u"   "_s);
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(sent.size(), 0);
        QCOMPARE(state->messageText(), u"   "_s);

        field->setProperty("text", u"Привет, мир"_s);
        QCOMPARE(state->messageText(), u"Привет, мир"_s);
        QMetaObject::invokeMethod(field, "select", Q_ARG(int, 7), Q_ARG(int, 8)); // the blank
        QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(state->messageText(), u"Привет,\nмир"_s);
        QCOMPARE(field->property("cursorPosition").toInt(), 8);
        QCOMPARE(field->property("selectedText").toString(), QString());
        QMetaObject::invokeMethod(field, "select", Q_ARG(int, 8), Q_ARG(int, 3)); // backwards
        QTest::keyClick(w, Qt::Key_Return, Qt::MetaModifier);
        QCOMPARE(state->messageText(), u"При\nмир"_s);
        QCOMPARE(field->property("cursorPosition").toInt(), 4);
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(sent.size(), 1);
        // An attachment alone can be sent.
        field->setProperty("text", QString());
        state->setAttachment(MessageType::file, u"/tmp/f.txt"_s, std::nullopt, std::nullopt);
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(sent.size(), 2);
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // Right to left far enough makes the message the reply target and slides back; left to right
    // or a short swipe does nothing.
    void swipes_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<bool>("replies");
        QTest::newRow("right to left") << -160 << true;
        QTest::newRow("short") << -40 << false;
        QTest::newRow("left to right") << 160 << false;
    }
    void swipes()
    {
        QFETCH(int, dx);
        QFETCH(bool, replies);
        Screen s = mainWindow(Look{false, Width::wide});
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QQuickWindow *w = s.window->window();
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = shownNamed(w->contentItem(), u"message_%1"_s.arg(m_annaIds[m_annaIds.size() - 2]))));
        QQuickItem *swipe = itemNamed(row, u"swipe"_s);
        const QPoint start = swipe->mapToScene(QPointF(swipe->width() / 2, swipe->height() / 2)).toPoint();
        QTest::mousePress(w, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(w, start + QPoint(dx * step / 10, 0), 10);
        QTRY_VERIFY(swipe->property("offset").toDouble() == (dx < 0 ? double(dx) : 0.0) ||
                    std::abs(swipe->property("offset").toDouble() - std::min(0, dx)) < 20);
        QTest::mouseRelease(w, Qt::LeftButton, {}, start + QPoint(dx, 0));
        QCOMPARE(state->hasReply(), replies);
        if (replies)
            QCOMPARE(state->replyToMessage()->id(), std::optional<qint64>(m_annaIds[m_annaIds.size() - 2]));
        QTRY_COMPARE(swipe->property("offset").toDouble(), 0.0);
        QCOMPARE(state->model()->count(), 20); // nothing was removed
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // After "Ответить", from the bubble's menu or a swipe, what the user types goes into the reply.
    void replyFocusesTheInput_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("menu") << true;
        QTest::newRow("swipe") << false;
    }
    void replyFocusesTheInput()
    {
        QFETCH(bool, fromMenu);
        Screen s = mainWindow(Look{false, Width::wide});
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QQuickWindow *w = s.window->window();
        QQuickItem *field = itemNamed(w->contentItem(), u"messageField"_s);
        list(s)->forceActiveFocus();
        QVERIFY(!field->hasActiveFocus());
        const qint64 target = m_annaIds[m_annaIds.size() - 2];
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = shownNamed(w->contentItem(), u"message_%1"_s.arg(target))));
        if (fromMenu) {
            QQuickItem *text = itemNamed(row, u"messageText"_s);
            QTest::mouseClick(w, Qt::RightButton, {}, text->mapToScene(QPointF(8, text->height() / 2)).toPoint());
            // The menu is the popup whose item stands in the window's overlay.
            const auto menu = [w]() -> QObject * {
                for (QQuickItem *item : w->contentItem()->childItems())
                    for (QQuickItem *child : item->childItems())
                        if (child->parent() && child->parent()->objectName() == u"bubbleMenu"_s)
                            return child->parent();
                return nullptr;
            };
            QTRY_VERIFY(menu() && menu()->property("opened").toBool());
            QQuickItem *reply = shownNamed(w->contentItem(), u"menu_reply"_s);
            QVERIFY(reply);
            QTest::mouseClick(w, Qt::LeftButton, {}, reply->mapToScene(QPointF(reply->width() / 2, reply->height() / 2)).toPoint());
            QTRY_VERIFY(!menu());
        } else {
            QQuickItem *swipe = itemNamed(row, u"swipe"_s);
            const QPoint start = swipe->mapToScene(QPointF(swipe->width() / 2, swipe->height() / 2)).toPoint();
            QTest::mousePress(w, Qt::LeftButton, {}, start);
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(w, start - QPoint(16 * step, 0), 10);
            QTest::mouseRelease(w, Qt::LeftButton, {}, start - QPoint(160, 0));
            QTRY_COMPARE(swipe->property("offset").toDouble(), 0.0);
        }
        QTRY_VERIFY(state->hasReply());
        QCOMPARE(state->replyToMessage()->id(), std::optional<qint64>(target));
        // Once every popup has let go of the focus.
        QTest::qWait(100);
        QVERIFY(field->hasActiveFocus());
        typeText(w, u"да"_s);
        QCOMPARE(state->messageText(), u"да"_s);
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // Up in the history the button shows; a tap takes the list back to the newest message.
    void scrollToBottomButton()
    {
        Screen s = mainWindow(Look{false, Width::wide});
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QQuickWindow *w = s.window->window();
        QQuickItem *button = itemNamed(w->contentItem(), u"scrollToBottom"_s);
        QTRY_VERIFY(!state->history()->showScrollToBottom());
        QCOMPARE(button->opacity(), 0.0);
        QQuickItem *messages = list(s);
        state->history()->userMoved(); // the user scrolls, as with the wheel
        messages->setProperty("contentY", messages->property("contentY").toDouble() - 400);
        QTRY_VERIFY(state->history()->showScrollToBottom());
        QTRY_COMPARE(button->opacity(), 1.0);
        const QPoint centre = button->mapToScene(QPointF(20, 20)).toPoint();
        QSignalSpy jumps(state->history(), &ChatHistory::jumpToIndexRequested);
        QTest::mouseMove(w, centre);
        QTest::mousePress(w, Qt::LeftButton, {}, centre, 20);
        QTest::mouseRelease(w, Qt::LeftButton, {}, centre, 50);
        QTRY_COMPARE(jumps.size(), 1);
        QCOMPARE(jumps.first(), (QVariantList{0, 0.0}));
        QTRY_VERIFY(!state->history()->showScrollToBottom());
        QTRY_VERIFY(shownWithText(w->contentItem(), u"Доброе! Уже в пути."_s));
        // Its place: 12 above the input bar.
        QQuickItem *area = itemNamed(w->contentItem(), u"inputBarArea"_s);
        QCOMPARE(area->y() - (button->y() + button->height()), 12.0);
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // The first unread message stands in the middle of the free part of the list.
    void anchorIsCentred()
    {
        Screen s = mainWindow(Look{false, Width::wide});
        QVERIFY(f.find(f.vera.id) && f.find(f.vera.id)->firstUnreadMessageId() == m_veraIds[30]);
        ChatScreenState *state = openChat(s, f.vera.id);
        QVERIFY(state);
        QVERIFY(state->model()->hasMoreNewer());
        QQuickWindow *w = s.window->window();
        QQuickItem *messages = list(s);
        // Items are reused: the one showing the anchor is looked up each time.
        const auto centreOffset = [&] {
            QQuickItem *anchor = shownNamed(w->contentItem(), u"message_%1"_s.arg(m_veraIds[30]));
            if (!anchor)
                return 1e9;
            const double freeTop = messages->property("topMargin").toDouble();
            const double freeBottom = messages->height() - messages->property("bottomMargin").toDouble();
            const double y = anchor->mapToItem(messages, QPointF(0, anchor->height() / 2)).y();
            return std::abs(y - (freeTop + freeBottom) / 2);
        };
        QTRY_VERIFY2(centreOffset() < 4, qPrintable(QString::number(centreOffset())));
        QTest::qWait(100);
        QVERIFY2(centreOffset() < 4, qPrintable(QString::number(centreOffset())));
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // A tap on a reply's quote scrolls to the quoted message, centred.
    void replyHeaderScrollsToTheQuote()
    {
        Screen s = mainWindow(Look{false, Width::wide});
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QQuickWindow *w = s.window->window();
        const qint64 replyId = m_annaIds[m_annaIds.size() - 3];
        const qint64 quotedId = m_annaIds[m_annaIds.size() - 4];
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = shownNamed(w->contentItem(), u"message_%1"_s.arg(replyId))));
        QQuickItem *tap = itemNamed(row, u"replyTapArea"_s);
        QVERIFY(tap);
        QSignalSpy scrolls(state->history(), &ChatHistory::scrollToIndexRequested);
        QTest::mouseClick(w, Qt::LeftButton, {}, tap->mapToScene(QPointF(tap->width() / 2, tap->height() / 2)).toPoint());
        QTRY_COMPARE(scrolls.size(), 1);
        QCOMPARE(scrolls.first().at(0).toInt(),
                 state->model()->listIndexOf(*state->model()->positionOfId(quotedId)));
        QCOMPARE(scrolls.first().at(1).toInt(), 400);
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // Unread incoming messages more than 35 % on screen are reported for reading; own and read
    // ones never are.
    void unreadMessagesInViewAreRead()
    {
        QVERIFY(!ChatScreenState::shownEnoughToRead(0.35));
        QVERIFY(ChatScreenState::shownEnoughToRead(0.3501));
        Screen s = mainWindow(Look{false, Width::wide});
        // Hooked before the first layout, which already reports what it shows.
        QSet<qint64> reported;
        ChatScreenState *state = openChat(s, f.vera.id, [&](ChatScreenState *created) {
            created->markAsRead = [&](const MessageModel &m) { reported.insert(*m.id()); };
        });
        QVERIFY(state);
        QQuickItem *messages = list(s);
        messages->setProperty("contentY", messages->property("contentY").toDouble() + 1);
        QTRY_VERIFY(reported.contains(m_veraIds[30]));
        for (qint64 id : std::as_const(reported)) {
            const qsizetype i = m_veraIds.indexOf(id);
            QVERIFY2(i >= 30 && i % 2 == 0, qPrintable(QString::number(i)));
        }
        // The whole viewport's unread ones, and only those.
        QQuickItem *root = s.window->window()->contentItem();
        for (qsizetype i = 30; i < m_veraIds.size(); i += 2) {
            QQuickItem *item = shownNamed(root, u"message_%1"_s.arg(m_veraIds[i]));
            if (!item)
                continue;
            const QRectF r = item->mapRectToItem(messages, QRectF(0, 0, item->width(), item->height()));
            const double shown = (std::min(r.bottom(), messages->height()) - std::max(r.top(), 0.0)) / r.height();
            QCOMPARE(reported.contains(m_veraIds[i]), ChatScreenState::shownEnoughToRead(shown));
        }
        state->markAsRead = {};
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // The theme's wallpaper under the messages, and the video-note overlay while recording one.
    void wallpaperAndVideoNote_data() { conversation_data(); }
    void wallpaperAndVideoNote()
    {
        QFETCH(Look, look);
        QImage image(64, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                image.setPixel(x, y, qRgb(90 + x * 2, 140 + y, 200 - x));
        const QString path = f.folder.filePath(u"обои #1.png"_s);
        QVERIFY(image.save(path));
        AppRegistry::themeProvider()->updateWallpaper(path);
        Screen s = mainWindow(look);
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QQuickItem *wallpaper = itemNamed(s.window->window()->contentItem(), u"wallpaper"_s);
        QVERIFY(wallpaper && wallpaper->isVisible());
        QTRY_COMPARE(wallpaper->property("status").toInt(), 1); // Image.Ready
        QTest::qWait(100);
        QVERIFY(!s.window->screenshot(u"chat-wallpaper"_s, look).isEmpty());
        state->setRecording({.isRecording = true, .isVoiceMode = false, .durationText = u"0:03"_s,
                             .isCameraReady = true});
        QTRY_VERIFY(shownNamed(s.window->window()->contentItem(), u"videoNotePreview"_s));
        QVERIFY(shownWithText(s.window->window()->contentItem(), u"Отмена"_s));
        QTest::qWait(100);
        QVERIFY(!s.window->screenshot(u"chat-video-note"_s, look).isEmpty());
        state->setRecording({});
        AppRegistry::themeProvider()->updateWallpaper(std::nullopt);
        QTRY_VERIFY(!wallpaper->isVisible());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // The narrow body keeps its view for another chat: the list changes at once, the text stays.
    void narrowSwitch()
    {
        Screen s = mainWindow(Look{false, Width::narrow});
        ChatScreenState *anna = openChat(s, f.anna.id);
        QVERIFY(anna);
        anna->setMessageText(u"черновик"_s);
        s.main->selectContactById(f.boris.id);
        QCOMPARE(chatState(s), anna);
        QCOMPARE(anna->contactId(), qint64(f.boris.id));
        QTRY_COMPARE(anna->model()->count(), 2);
        QTRY_VERIFY(shownWithText(s.window->window()->contentItem(), u"Борис на связи"_s));
        QCOMPARE(itemNamed(s.window->window()->contentItem(), u"messageField"_s)->property("text").toString(),
                 u"черновик"_s);
        QCOMPARE(f.activeChat, std::optional<qint64>(f.boris.id));
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // The wide pane builds a view per chat; the open chat is the new one once the old view is gone.
    void wideSwitch()
    {
        Screen s = mainWindow(Look{false, Width::wide});
        QPointer<ChatScreenState> anna = openChat(s, f.anna.id);
        QVERIFY(anna);
        ChatScreenState *boris = openChat(s, f.boris.id);
        QVERIFY(boris);
        QVERIFY(boris != anna.data());
        QTRY_VERIFY(anna.isNull());
        QCOMPARE(f.activeChat, std::optional<qint64>(f.boris.id));
        QCOMPARE(boris->model()->count(), 2);
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // The system chat: no input bar, the list and the button placed as if the bar had height 0.
    void systemChat_data() { conversation_data(); }
    void systemChat()
    {
        QFETCH(Look, look);
        QList<Contact> chats = f.provider->contacts();
        Contact::Fields system;
        system.id = 0;
        system.username = u"system"_s;
        system.name = u"Система"_s;
        chats.prepend(Contact(system));
        f.provider->model()->setContacts(chats);
        Screen s = mainWindow(look);
        s.main->selectContactById(0);
        ChatScreenState *state = nullptr;
        QTRY_VERIFY((state = chatState(s)) && state->isSystemChat());
        // Broadcasts come as plain text: shown here as the list would hold them.
        MessageModel::Fields m;
        m.senderId = 0;
        m.createdAt = QDateTime::currentDateTime().addSecs(-600);
        m.status = MessageStatus::delivered;
        QList<MessageModel> notices;
        for (int i = 0; i < 3; ++i) {
            m.id = 9000 + i;
            m.text = QStringList{u"Плановые работы сегодня с 02:00 до 03:00."_s,
                                 u"Работы завершены, спасибо за терпение."_s,
                                 u"Доступна новая версия приложения."_s}[i];
            m.createdAt = m.createdAt.addSecs(120);
            notices.append(MessageModel(m));
        }
        state->model()->setMessages(notices);
        state->model()->setHasMoreOlder(false);
        QQuickWindow *w = s.window->window();
        QTRY_VERIFY(shownWithText(w->contentItem(), u"Доступна новая версия приложения."_s));
        QVERIFY(shownWithText(w->contentItem(), u"Системные уведомления"_s));
        QVERIFY(!itemNamed(w->contentItem(), u"inputBarArea"_s)->isVisible());
        QCOMPARE(list(s)->property("bottomMargin").toDouble(), 20.0);
        QQuickItem *button = itemNamed(w->contentItem(), u"scrollToBottom"_s);
        QCOMPARE(button->parentItem()->height() - (button->y() + button->height()), 30.0);
        QTest::qWait(100);
        QVERIFY(!s.window->screenshot(u"chat-system"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // The loaders at both ends while their pages are on the way.
    // Rows scrolled away are reused for the messages that come next: a photo arriving live in one
    // learns its size and downloads as in a row of its own.
    void reusedRowTakesALivePhoto()
    {
        Screen s = mainWindow(Look{false, Width::narrow});
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QQuickItem *messages = list(s);
        // Up and back down: the rows that left the view wait in the list's pool.
        state->history()->userMoved(); // the user scrolls, as with the wheel
        for (int step = 0; step < 6; ++step) {
            messages->setProperty("contentY", messages->property("contentY").toDouble() - 300);
            QTest::qWait(30);
        }
        // Back down once the older page that the scroll asked for has landed.
        QTRY_VERIFY_WITH_TIMEOUT(!state->history()->isLoadingOlder(), 10000);
        state->history()->scrollToBottom();
        QTRY_VERIFY_WITH_TIMEOUT(!state->history()->showScrollToBottom(), 10000);
        QTest::qWait(100);

        const QByteArray plain = QByteArray(3000, 'p');
        const EncryptedMedia media = encryptMedia(f.crypto, plain, state->chatKey());
        const QString fileId = f.harness.service().storeMedia(f.me.id, media.body, u"photo.jpg"_s, u"image"_s);
        // Relayed as the service does: no size and no name.
        const QString content = f.encrypt(f.anna, f.me, QString());
        awaitTask(state->events()->handleIncomingMessage(QJsonObject{
            {u"type"_s, u"private_message"_s},
            {u"id"_s, 90001},
            {u"sender_id"_s, f.anna.id},
            {u"receiver_id"_s, f.me.id},
            {u"content"_s, content},
            {u"message_type"_s, u"image"_s},
            {u"file_id"_s, fileId},
            {u"encrypted_key"_s, media.encryptedKey},
            {u"timestamp"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}}));
        QTRY_VERIFY(!f.harness.requests(u"GET"_s, u"/media/"_s + fileId).isEmpty());
        const auto downloaded = [&] {
            for (qsizetype p = 0; p < state->model()->count(); ++p) {
                const MessageModel &m = state->model()->at(p);
                if (m.fileId() == fileId)
                    return m.localFile().has_value();
            }
            return false;
        };
        QTRY_VERIFY(downloaded());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    void loaders_data() { conversation_data(); }
    void loaders()
    {
        QFETCH(Look, look);
        Screen s = mainWindow(look);
        ChatScreenState *state = openChat(s, f.vera.id);
        QVERIFY(state);
        QQuickWindow *w = s.window->window();
        QTRY_VERIFY(shownNamed(w->contentItem(), u"message_%1"_s.arg(m_veraIds[30])));
        // Held pages: the loaders stay on screen.
        f.harness.holdAnswers(u"/messages/history/%1"_s.arg(f.vera.id));
        QQuickItem *messages = list(s);
        state->history()->scrollToBottom();
        QQuickItem *newer = nullptr;
        QTRY_VERIFY((newer = shownNamed(w->contentItem(), u"newerLoader"_s)) && inViewport(newer, messages));
        QTRY_VERIFY(state->history()->isLoadingNewer());
        const auto turning = [](QQuickItem *row) {
            QQuickItem *ring = row ? row->findChild<QQuickItem *>(u"loaderRing"_s) : nullptr;
            return ring && ring->property("running").toBool();
        };
        QVERIFY(turning(newer));
        const QPointer<QQuickItem> newerRow(newer);
        QTest::qWait(200);
        QVERIFY(!s.window->screenshot(u"chat-loader-newer"_s, look).isEmpty());
        // To the top of the list, where the older loader stands.
        state->history()->userMoved(); // the user scrolls, as with the wheel
        QMetaObject::invokeMethod(messages, "positionViewAtIndex", Q_ARG(int, messages->property("count").toInt() - 1),
                                  Q_ARG(int, 0));
        QTest::qWait(50);
        messages->setProperty("contentY", messages->property("originY").toDouble() -
                                              messages->property("topMargin").toDouble());
        QQuickItem *older = nullptr;
        QTRY_VERIFY((older = shownNamed(w->contentItem(), u"olderLoader"_s)) && inViewport(older, messages));
        QTRY_VERIFY(state->history()->isLoadingOlder());
        QVERIFY(turning(older));
        // A loader row kept beyond the view does not turn: it would keep the window drawing.
        if (newerRow && !inViewport(newerRow, messages))
            QVERIFY(!turning(newerRow));
        QTest::qWait(200);
        QVERIFY(!s.window->screenshot(u"chat-loader-older"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // Right after opening, and again once the media viewer above the chat has closed, the newest
    // message stands wholly above the input bar, in every look.
    void newestAboveTheBarAfterTheViewer_data() { conversation_data(); }
    void newestAboveTheBarAfterTheViewer()
    {
        QFETCH(Look, look);
        Screen s = shellWindow(look);
        QVERIFY(s.main);
        ChatScreenState *state = openChat(s, f.anna.id);
        QVERIFY(state);
        QQuickWindow *w = s.window->window();
        QQuickItem *bar = itemNamed(w->contentItem(), u"inputBarArea"_s);
        QVERIFY(bar);
        QTRY_COMPARE(state->inputBarHeight(), bar->height());
        const QString newestName = u"message_%1"_s.arg(m_annaIds.last());
        const auto gap = [&] {
            QQuickItem *newest = shownNamed(w->contentItem(), newestName);
            return newest ? gapAboveTheBar(newest, bar) : -1e9;
        };
        QTest::qWait(200);
        QVERIFY2(gap() >= 0, qPrintable(u"opened: %1"_s.arg(gap())));
        QVERIFY(!state->history()->showScrollToBottom());

        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(QColor(0x46, 0x82, 0xB4));
        const QString path = f.folder.filePath(u"viewer.png"_s);
        QVERIFY(picture.save(path));
        Navigator *nav = Navigator::instance();
        QVERIFY(nav->push(u"/media-viewer"_s,
                          {{u"items"_s, QVariantList{QVariantMap{{u"path"_s, path}, {u"isVideo"_s, false}}}},
                           {u"initialIndex"_s, 0}}));
        QTRY_COMPARE(nav->routeObserver()->currentRoute(), u"/media-viewer"_s);
        QTest::qWait(400);
        QVERIFY(nav->pop());
        QTRY_COMPARE(nav->routeObserver()->currentRoute(), u"/contacts"_s);
        QTRY_VERIFY(shownNamed(w->contentItem(), newestName));
        QTest::qWait(400);
        QVERIFY2(gap() >= 0, qPrintable(u"viewer closed: %1"_s.arg(gap())));
        QVERIFY(!state->history()->showScrollToBottom());
        QVERIFY(!s.window->screenshot(u"chat-viewer-closed"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // A tap on the notification of a chat that got messages while the user was away: the new main
    // window opens it at the first unread message. The older part is on the device from an
    // earlier visit, the service's page comes after the view's first layout, and a photo among
    // the new messages learns its size only once it is on the device. The chat rests with the
    // first unread message in view and the newest one above the input bar.
    void notificationOpensAtTheFirstUnread_data()
    {
        QTest::addColumn<Look>("look");
        QTest::newRow("narrow") << Look{false, Width::narrow};
        QTest::newRow("wide") << Look{false, Width::wide};
    }
    void notificationOpensAtTheFirstUnread()
    {
        QFETCH(Look, look);
        const ServiceHarness::TestUser dina = f.harness.createUser({.firstName = u"Дина"_s, .withKeys = true});
        const QDateTime start = QDateTime::currentDateTime().addSecs(-7200);
        for (int i = 0; i < 24; ++i) {
            const bool mine = i % 2 == 1;
            store(mine ? f.me : dina, mine ? dina : f.me, u"Дина, раньше %1"_s.arg(i), start.addSecs(60 * i));
        }
        awaitTask(f.provider->loadContacts(false));
        {
            // The earlier visit leaves the conversation on the device.
            Screen before = mainWindow(look);
            QVERIFY(before.main);
            QVERIFY(openChat(before, dina.id));
        }
        QTRY_VERIFY(!f.activeChat);

        // While the user is away: texts and a photo, all unread.
        const QByteArray key = awaitTask(f.crypto.deriveSharedSecret(f.me.privateKey, dina.publicKey));
        QImage photo(360, 640, QImage::Format_RGB32);
        photo.fill(QColor(0xE0, 0x7A, 0x5F));
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(photo.save(&buffer, "PNG"));
        }
        const EncryptedMedia media = encryptMedia(f.crypto, png, key);
        const QString fileId = f.harness.service().storeMedia(f.me.id, media.body, u"photo.png"_s, u"image"_s);
        const QDateTime away = QDateTime::currentDateTime().addSecs(-600);
        QList<qint64> unread;
        unread.append(store(dina, f.me, u"Ты где? Смотри, что получилось."_s, away, 0, {}, false));
        devservice::StoredMessage m;
        m.senderId = dina.id;
        m.receiverId = f.me.id;
        m.content = f.encrypt(dina, f.me, QString());
        m.content50 = m.content;
        m.messageType = u"image"_s;
        m.fileId = fileId;
        m.fileName = u"photo.png"_s;
        m.encryptedKey = media.encryptedKey;
        m.fileSize = media.body.size();
        m.timestamp = away.addSecs(40).toUTC();
        m.deliveredAt = m.timestamp;
        unread.append(f.harness.service().insertMessage(m));
        const qint64 photoId = unread.last();
        unread.append(store(dina, f.me, u"Жду!"_s, away.addSecs(80), 0, {}, false));
        awaitTask(f.provider->loadContacts(false));
        QVERIFY(f.find(dina.id) && f.find(dina.id)->firstUnreadMessageId() == unread.first());

        // The tap: a new main window with the chat as its target.
        const QString history = u"/messages/history/%1"_s.arg(dina.id);
        f.harness.holdAnswers(history);
        Screen s = shellWindow(look, {{u"targetChatId"_s, dina.id}});
        QVERIFY(s.main);
        s.main->chatList().firstLoadDelay = 1ms;
        ChatScreenState *state = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((state = chatState(s)) && state->contactId() == dina.id, 10000);
        QQuickItem *messages = nullptr;
        QTRY_VERIFY((messages = list(s)) && messages->height() > 0);
        // The view has been drawn before the service answers.
        QTRY_VERIFY(f.harness.service().heldAnswerCount(history) > 0);
        QSignalSpy frames(state, &ChatScreenState::frameDrawn);
        QTRY_VERIFY(frames.size() >= 2);
        QCOMPARE(f.harness.releaseAnswers(history), 1);
        QTRY_VERIFY(state->model()->positionOfId(unread.last()));
        QTRY_VERIFY_WITH_TIMEOUT(state->history()->isPlaced(), 10000);
        // The photo is on the device and drawn at its size.
        QTRY_VERIFY_WITH_TIMEOUT(state->model()->at(*state->model()->positionOfId(photoId)).localFile(), 10000);
        QTRY_VERIFY(!messages->property("scrolling").toBool());
        QTest::qWait(500);

        QQuickWindow *w = s.window->window();
        QQuickItem *bar = itemNamed(w->contentItem(), u"inputBarArea"_s);
        QQuickItem *anchor = shownNamed(w->contentItem(), u"message_%1"_s.arg(unread.first()));
        QVERIFY2(anchor && inViewport(anchor, messages), "the first unread message is out of view");
        const QRectF r = anchor->mapRectToItem(messages, QRectF(0, 0, anchor->width(), anchor->height()));
        QVERIFY2(r.top() >= 0 && gapAboveTheBar(anchor, bar) >= 0, qPrintable(u"anchor at %1"_s.arg(r.top())));
        QQuickItem *newest = shownNamed(w->contentItem(), u"message_%1"_s.arg(unread.last()));
        QVERIFY2(newest && gapAboveTheBar(newest, bar) >= 0,
                 qPrintable(u"newest %1"_s.arg(newest ? gapAboveTheBar(newest, bar) : -1e9)));
        QVERIFY(!s.window->screenshot(u"chat-notification-unread"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }

    // A conversation shorter than the view, opened at its first unread message, rests at its
    // newest end just above the input bar, not at the top of the view. Last: it adds a message.
    void shortChatRestsAboveTheBar()
    {
        // Every message of it unread: the view opens at the oldest.
        const ServiceHarness::TestUser karina = f.harness.createUser({.firstName = u"Карина"_s, .withKeys = true});
        store(karina, f.me, u"Пришли, пожалуйста, презентацию."_s, QDateTime::currentDateTime().addSecs(-120), 0, {}, false);
        const qint64 unread = store(karina, f.me, u"И список участников."_s, QDateTime::currentDateTime().addSecs(-60), 0, {}, false);
        awaitTask(f.provider->loadContacts(false));
        Screen s = mainWindow(Look{false, Width::narrow});
        ChatScreenState *state = openChat(s, karina.id);
        QVERIFY(state);
        QQuickItem *messages = list(s);
        QQuickItem *newest = nullptr;
        QTRY_VERIFY((newest = shownNamed(s.window->window()->contentItem(), u"message_%1"_s.arg(unread))));
        const double bottomMargin = messages->property("bottomMargin").toDouble();
        const auto gapAboveTheBar = [&] {
            const QRectF r = newest->mapRectToItem(messages, QRectF(0, 0, newest->width(), newest->height()));
            return messages->height() - bottomMargin - r.bottom();
        };
        QTRY_VERIFY2(std::abs(gapAboveTheBar()) < 2, qPrintable(QString::number(gapAboveTheBar())));
        ZV_VERIFY_NO_QML_WARNINGS(*s.window);
    }
};

QTEST_MAIN(TstChatScreen)
#include "tst_chat_screen.moc"

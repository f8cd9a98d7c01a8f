// The conversation view over a long history: 10,000 messages in the service (on a thread of its
// own) and in the local file, opened in a real 1280x800 main window, then scrolled through every
// page to the oldest message and back. Prints the time from the tap to the first frame with the
// stored rows and to the first frame with the service's page merged, the longest interface-thread
// event and 1 ms timer gap while scrolling, the gaps between rendered frames, the delegates made
// against those on screen, and what the scroll cost in memory. Run by hand under
// xvfb-run -a -s "-screen 0 1920x1200x24" with QT_QPA_PLATFORM=xcb.
//
// Under Xvfb every frame is copied to the X server in software, so frame gaps are bounded below by
// the machine; the interface thread's own stalls are the events and timer gaps. The openings are
// also put beside a floor of the same run: a bare ListView of the same rows, made in the same
// window, whose first frame is what any view of them costs here, and beside that floor the same
// list with the conversation's own row, which tells the rows' share of an opening from the view's.
// A frame counts for a change only when its sync began after the change. ZV_BENCH_ONLY=opening
// stops after the openings. With an empty XDG_CACHE_HOME the first opening also compiles its shaders
// (scripts/with-keyring gives every run an empty one: set XDG_CACHE_HOME after it for a warm one);
// the main window's warm-up of the conversation's rows has ended before the first tap.
// ZV_BENCH_QML_PROFILE=1 lets qmlprofiler attach (qmlprofiler -o trace.qtd -- conversation_bench).

#include "qml_window.h"

#include "app/screen_environment_install.h"
#include "await_task.h"
#include "bench_report.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/contacts_screen_state.h"
#include "presentation/screens/main_window/chat_warmup.h"
#include "service_harness.h"
#include "threaded_service.h"
#include "ui_timing.h"

#include <QCoro/QCoroTask>
#include <QQmlComponent>
#include <QQmlDebuggingEnabler>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <iostream>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace uibench;

namespace {

// ZV_BENCH_MESSAGES sets another count, for a quick look.
const int messageCount = qEnvironmentVariableIsSet("ZV_BENCH_MESSAGES") ? qEnvironmentVariableIntValue("ZV_BENCH_MESSAGES")
                                                                        : 10000;
constexpr double storedFrameBudgetMs = 150;
constexpr double mergedFrameBudgetMs = 300;
constexpr double stallBudgetMs = 16;

struct Seeded
{
    int myId = 0;
    int peerId = 0;
    int otherId = 0;
    QString myPrivateKey;
    QString accessToken;
    QList<devservice::StoredMessage> messages; // oldest first, as the service holds them
};

// A conversation of two users a minute apart, ending now; the newest message, the peer's, unread.
Seeded seedConversation(ServiceHarness &harness)
{
    harness.service().settings().passwordIterations = 1;
    if (!harness.start())
        qFatal("the local service did not start");
    CryptoService crypto;
    const auto me = harness.createUser({.firstName = u"Алиса"_s, .withKeys = true});
    const auto peer = harness.createUser({.firstName = u"Борис"_s, .withKeys = true});
    const QByteArray key = QCoro::waitFor(crypto.deriveSharedSecret(me.privateKey, peer.publicKey));
    const QStringList texts = {u"Привет! Как дела?"_s, u"Нормально, работаю над отчётом."_s,
                               u"Созвонимся вечером?"_s,
                               u"Кстати, в кафе на углу открылась веранда, можно сходить в обед."_s,
                               u"Ссылка на макеты: https://example.org/designs/v3"_s};
    const QDateTime end = QDateTime::currentDateTimeUtc().addSecs(-60);
    Seeded seeded;
    for (int i = 0; i < messageCount; ++i) {
        devservice::StoredMessage m;
        const bool mine = i % 3 == 1;
        m.senderId = mine ? me.id : peer.id;
        m.receiverId = mine ? peer.id : me.id;
        m.content = QCoro::waitFor(crypto.encryptMessage(texts[i % texts.size()] + u" №%1"_s.arg(i), key));
        m.content50 = m.content;
        m.timestamp = end.addSecs(-60 * (messageCount - 1 - i));
        m.deliveredAt = m.timestamp;
        if (i < messageCount - 1)
            m.readAt = m.timestamp.addSecs(10);
        m.id = harness.service().insertMessage(m);
        seeded.messages.append(m);
    }
    // A short second chat, to open the view once before the measured opening.
    const auto other = harness.createUser({.firstName = u"Вера"_s, .withKeys = true});
    const QByteArray otherKey = QCoro::waitFor(crypto.deriveSharedSecret(me.privateKey, other.publicKey));
    for (int i = 0; i < 30; ++i) {
        devservice::StoredMessage m;
        m.senderId = i % 2 ? me.id : other.id;
        m.receiverId = i % 2 ? other.id : me.id;
        m.content = QCoro::waitFor(crypto.encryptMessage(u"Короткий чат №%1"_s.arg(i), otherKey));
        m.content50 = m.content;
        m.timestamp = end.addSecs(-3600 * 24 * 30 + 60 * i);
        m.deliveredAt = m.timestamp;
        m.readAt = m.timestamp.addSecs(10);
        harness.service().insertMessage(m);
    }
    seeded.otherId = other.id;
    seeded.myId = me.id;
    seeded.peerId = peer.id;
    seeded.myPrivateKey = me.privateKey;
    seeded.accessToken = harness.signIn(me).accessToken;
    return seeded;
}

// The same conversation as this device stored it from earlier openings: encrypted rows.
void storeLocally(const Seeded &seeded)
{
    QList<LocalDbService::SaveItem> rows;
    rows.reserve(seeded.messages.size());
    for (const devservice::StoredMessage &m : seeded.messages) {
        MessageModel::Fields f;
        f.id = m.id;
        f.senderId = m.senderId;
        f.receiverId = m.receiverId;
        f.text = m.content;
        f.createdAt = m.timestamp.toLocalTime();
        f.isMe = m.senderId == seeded.myId;
        rows.append(MessageModel(f));
    }
    awaitTask(LocalDbService::instance()->saveMessages(rows), 120000);
}

ChatScreenState *conversationIn(QQuickItem *root)
{
    if (auto *state = qvariant_cast<ChatScreenState *>(root->property("chatState")))
        return state;
    for (QQuickItem *child : root->childItems()) {
        if (ChatScreenState *state = conversationIn(child))
            return state;
    }
    return nullptr;
}

bool isMessageItem(const QQuickItem *item)
{
    return QByteArray(item->metaObject()->className()).startsWith("ChatMessageItem");
}

// The first recorded time at or after t, or -1.
qint64 firstAtOrAfter(const QList<qint64> &times, qint64 t)
{
    const auto it = std::lower_bound(times.cbegin(), times.cend(), t);
    return it == times.cend() ? -1 : *it;
}

} // namespace

int main(int argc, char **argv)
{
    // ZV_BENCH_RENDER_TIMING=1 lets Qt's render-loop timing lines through, to split a frame into the
    // interface thread's polish and sync and the render thread's render and swap.
    const bool renderTiming = qEnvironmentVariableIsSet("ZV_BENCH_RENDER_TIMING");
    if (renderTiming)
        qputenv("QSG_RENDER_TIMING", "1");
    if (qEnvironmentVariableIsSet("ZV_BENCH_QML_PROFILE"))
        QQmlDebuggingEnabler::enableDebugging(true);
    TimedApp app(argc, argv);
    dropInfoLines(renderTiming);

    ThreadedService service;
    const Seeded seeded = service.call([](ServiceHarness &h) { return seedConversation(h); });

    QTemporaryDir folder;
    if (!folder.isValid())
        qFatal("no temporary folder");
    LocalDbService::setDatabaseFolder(folder.path());
    Preferences::setInstance(std::make_shared<Preferences>(folder.filePath(u"prefs.json"_s)));
    storeLocally(seeded);

    auto storage = std::make_shared<MemoryProtectedStorage>();
    storage->values = {{u"access_token"_s, seeded.accessToken}, {u"private_key"_s, seeded.myPrivateKey}};
    ProtectedStorage::setInstance(storage);

    installScreenEnvironment();
    CryptoService crypto;
    ContactProvider provider(crypto);
    provider.setCurrentUserId(seeded.myId);
    std::optional<qint64> activeChat;
    ScreenEnvironment &env = ScreenEnvironment::current();
    env.activeChatId = [&] { return activeChat; };
    env.setActiveChatId = [&](std::optional<qint64> id) { activeChat = id; };
    env.contactProvider = [&] { return &provider; };
    env.signedInUserId = [&]() -> std::optional<qint64> { return seeded.myId; };
    env.localDb = [] { return LocalDbService::instance(); };
    env.makeRepository = {};
    env.showNotification = [](qint64, QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    env.cancelNotification = [](qint64) {};
    awaitTask(provider.loadContacts(false));

    uitest::QmlWindow w;
    if (!w.loadComponent(uitest::moduleFile(u"qml/screens/ContactsScreen.qml"_s), QSize(1280, 800)) ||
        !w.waitForReady())
        qFatal("the main window did not load");
    auto *main = w.find<ContactsScreenState>(u"contactsScreenState"_s);
    QQuickWindow *window = w.window();
    if (!main)
        qFatal("no main window state");
    QTest::qWait(500);

    // Something always moving, so that the window renders every frame and a stall shows as a gap.
    QQuickItem *spin = addSpinner(w.engine(), window);
    Recorder rec;
    rec.watch(window);
    // A frame shows a change only when its sync began after it: a swap soon after the change can
    // be the frame that was already being drawn.
    QList<qint64> synced;
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window, [&] { rec.mark(synced); }, Qt::DirectConnection);
    const auto frameShowing = [&](qint64 change) {
        QMutexLocker lock(&rec.mutex);
        const qint64 sync = firstAtOrAfter(synced, change);
        return sync < 0 ? -1 : firstAtOrAfter(rec.swapped, sync);
    };
    QTest::qWait(300);
    {
        QMutexLocker lock(&rec.mutex);
        rec.on = true;
    }
    QTest::qWait(2000);
    double idleFrameGap = 0;
    {
        QMutexLocker lock(&rec.mutex);
        const QList<double> idle = gapsOf(rec.swapped);
        idleFrameGap = percentile(idle, 0.5);
        std::cout << "ms: idle_median_frame_gap " << idleFrameGap << "\n"
                  << "ms: idle_max_frame_gap " << (idle.isEmpty() ? 0 : idle.last()) << std::endl;
        rec.swapped.clear();
        rec.ticks.clear();
    }

    // The main window draws a made-up conversation once after its chat list's first load; a
    // user looks at the list before the first tap, so the tap waits for it here.
    if (auto *warmup = w.root()->findChild<ChatWarmup *>()) {
        QElapsedTimer waited;
        waited.start();
        if (!QTest::qWaitFor([&] { return warmup->done(); }, 30000))
            qFatal("the chat warm-up did not end");
        std::cout << "ms: waited_for_chat_warmup " << waited.elapsed() << std::endl;
        QTest::qWait(300);
    }

    // --- opening: the first in this process, and one after another chat was open ---
    struct Opening
    {
        double built = 0, stored = 0, storedSync = 0, storedFrame = 0, mergedFrame = 0;
        int delegates = 0, inView = 0;
    };
    ChatScreenState *chat = nullptr;
    const auto open = [&](int userId) {
        Opening o;
        {
            QMutexLocker lock(&rec.mutex);
            rec.swapped.clear();
            synced.clear();
        }
        if (renderTiming)
            std::cerr << "-- tap" << std::endl;
        const qint64 tapped = rec.clock.nsecsElapsed();
        main->selectContactById(userId);
        const qint64 built = rec.clock.nsecsElapsed();
        if (renderTiming)
            std::cerr << "-- view built" << std::endl;
        chat = conversationIn(window->contentItem());
        if (!chat)
            qFatal("no conversation view");
        qint64 storedAt = -1;
        qint64 mergedAt = -1;
        const auto rows = QObject::connect(chat->model(), &QAbstractItemModel::rowsInserted, chat, [&] {
            if (storedAt < 0 && !chat->model()->isEmpty()) {
                storedAt = rec.clock.nsecsElapsed();
                if (renderTiming)
                    std::cerr << "-- stored rows" << std::endl;
            }
        });
        const auto loaded = QObject::connect(chat->history(), &ChatHistory::historyLoaded, chat, [&](bool merged) {
            if (merged && mergedAt < 0)
                mergedAt = rec.clock.nsecsElapsed();
        });
        if (!QTest::qWaitFor([&] { return mergedAt >= 0; }, 30000))
            qFatal("the first page did not come");
        QTest::qWait(500);
        QObject::disconnect(rows);
        QObject::disconnect(loaded);
        o.built = (built - tapped) / 1e6;
        o.stored = (storedAt - tapped) / 1e6;
        {
            QMutexLocker lock(&rec.mutex);
            o.storedSync = (firstAtOrAfter(synced, storedAt) - tapped) / 1e6;
        }
        o.storedFrame = (frameShowing(storedAt) - tapped) / 1e6;
        o.mergedFrame = (frameShowing(mergedAt) - tapped) / 1e6;
        // Rows made against rows seen: a first layout at a wrong size makes more than fill the view.
        if (QQuickItem *list = findNamed(window->contentItem(), u"messageList"_s)) {
            const double top = list->property("contentY").toDouble();
            auto *content = qvariant_cast<QQuickItem *>(list->property("contentItem"));
            for (QQuickItem *child : content->childItems()) {
                if (!isMessageItem(child))
                    continue;
                ++o.delegates;
                if (child->isVisible() && child->y() + child->height() > top && child->y() < top + list->height())
                    ++o.inView;
            }
        }
        return o;
    };
    const auto print = [](const char *name, const Opening &o) {
        std::cout << "ms: " << name << "_tap_to_view_built " << o.built << "\n"
                  << "ms: " << name << "_tap_to_stored_rows " << o.stored << "\n"
                  << "ms: " << name << "_tap_to_its_sync " << o.storedSync << "\n"
                  << "ms: " << name << "_tap_to_first_frame_with_stored_rows " << o.storedFrame << " (budget "
                  << storedFrameBudgetMs << ", ratio " << o.storedFrame / storedFrameBudgetMs << ")\n"
                  << "ms: " << name << "_tap_to_first_frame_with_merged_page " << o.mergedFrame << " (budget "
                  << mergedFrameBudgetMs << ", ratio " << o.mergedFrame / mergedFrameBudgetMs << ")\n"
                  << "count: " << name << "_rows_made " << o.delegates << " (in view " << o.inView << ")" << std::endl;
    };
    const Opening first = open(seeded.otherId);
    print("first_opening", first);
    const Opening later = open(seeded.peerId);
    print("opening", later);
    std::cout << "count: messages_after_opening " << chat->model()->count() << std::endl;

    // --- the floor: a bare ListView over the same rows, made and shown in the same window ---
    // Beside it the same list with the conversation's own row, to tell the rows' share of an
    // opening from the view's: the interface thread's layout that makes them, and the frame.
    const auto listOf = [&](const QByteArray &delegate) {
        auto *component = new QQmlComponent(w.engine(), &app);
        component->setData("import QtQuick\nimport Zanthorvale\n"
                           "Rectangle { property QtObject rows; property QtObject chat; color: \"white\"; z: 100\n"
                           "  ListView { objectName: \"rowsList\"; anchors.fill: parent; model: rows\n"
                           "    verticalLayoutDirection: ListView.BottomToTop\n"
                           "    delegate: " + delegate + " } }",
                           QUrl(u"qrc:/qt/qml/Zanthorvale/bench.qml"_s));
        return component;
    };
    struct Shown
    {
        double frame = 0, layout = 0;
    };
    const auto showRows = [&](QQmlComponent *component) {
        QList<double> frames, layouts;
        for (int round = 0; round < 5; ++round) {
            {
                QMutexLocker lock(&rec.mutex);
                rec.swapped.clear();
                synced.clear();
            }
            const qint64 start = rec.clock.nsecsElapsed();
            const double cpuStart = threadCpuMs();
            QObject *made = component->createWithInitialProperties(
                {{u"rows"_s, QVariant::fromValue<QObject *>(chat->model())},
                 {u"chat"_s, QVariant::fromValue<QObject *>(chat)}});
            auto *item = qobject_cast<QQuickItem *>(made);
            if (!item)
                qFatal("the list of rows did not load: %s", qPrintable(component->errorString()));
            item->setParentItem(window->contentItem());
            item->setSize(window->contentItem()->size());
            QMetaObject::invokeMethod(findNamed(item, u"rowsList"_s), "forceLayout");
            const double cpu = threadCpuMs() - cpuStart;
            const qint64 shown = rec.clock.nsecsElapsed();
            qint64 frame = -1;
            if (!QTest::qWaitFor(
                    [&] {
                        frame = frameShowing(shown);
                        return frame >= 0;
                    },
                    5000))
                qFatal("the list of rows was not shown");
            frames.append((frame - start) / 1e6);
            layouts.append(cpu);
            delete item;
            QTest::qWait(200);
        }
        std::sort(frames.begin(), frames.end());
        std::sort(layouts.begin(), layouts.end());
        return Shown{percentile(frames, 0.5), percentile(layouts, 0.5)};
    };
    const Shown bare = showRows(listOf("Text { width: ListView.view.width; wrapMode: Text.Wrap; padding: 8; "
                                       "text: model.text }"));
    const Shown own = showRows(listOf("ChatMessageItem { width: ListView.view.width; chatState: chat }"));
    const double floor = std::max(0.001, bare.frame);
    std::cout << "ms: floor_bare_list_first_frame " << floor << " (its layout " << bare.layout
              << " ms of interface-thread work, median of 5)\n"
              << "ms: conversation_rows_first_frame " << own.frame << " (their layout " << own.layout
              << " ms of interface-thread work, median of 5)\n"
              << "ratio: first_opening_stored_frame_to_floor " << first.storedFrame / floor << "\n"
              << "ratio: opening_stored_frame_to_floor " << later.storedFrame / floor << std::endl;
    if (qgetenv("ZV_BENCH_ONLY") == "opening") {
        delete spin;
        return 0;
    }

    // --- scrolling up through every page ---
    QQuickItem *list = findNamed(window->contentItem(), u"messageList"_s);
    if (!list)
        qFatal("no message list");
    QQuickItem *content = qvariant_cast<QQuickItem *>(list->property("contentItem"));
    QSet<QQuickItem *> live;
    QObject censusScope;
    int created = 0;
    int maxVisible = 0;
    const auto census = [&] {
        int visible = 0;
        const double top = list->property("contentY").toDouble();
        for (QQuickItem *child : content->childItems()) {
            if (!isMessageItem(child))
                continue;
            if (child->isVisible() && child->y() + child->height() > top && child->y() < top + list->height())
                ++visible;
            if (!live.contains(child)) {
                live.insert(child);
                ++created;
                QObject::connect(child, &QObject::destroyed, &censusScope, [&live, child] { live.remove(child); });
            }
        }
        maxVisible = std::max(maxVisible, visible);
    };
    census();
    const int createdBefore = created;
    created = 0;
    {
        QMutexLocker lock(&rec.mutex);
        rec.swapped.clear();
        rec.ticks.clear();
    }
    app.slow.clear();
    app.maxCpuMs = 0;
    app.timing = true;
    const qint64 rssBefore = rssKb();
    const qsizetype messagesBefore = chat->model()->count();
    QElapsedTimer scrollClock;
    scrollClock.start();
    const double step = 180; // about three messages a frame: a quick scroll
    if (renderTiming)
        std::cerr << "-- scroll up begins" << std::endl;
    while (scrollClock.elapsed() < 600000) {
        const double top = list->property("originY").toDouble() - list->property("topMargin").toDouble();
        const double y = list->property("contentY").toDouble();
        if (!chat->model()->hasMoreOlder() && y <= top + 0.5)
            break;
        list->setProperty("contentY", std::max(top, y - step));
        QTest::qWait(1);
        census();
    }
    const double upMs = scrollClock.elapsed();
    app.timing = false;
    const qint64 rssTop = rssKb();
    QList<TimedApp::Slow> slowUp = app.slow;
    const double maxCpuUp = app.maxCpuMs;
    QList<double> frameGapsUp, tickGapsUp;
    {
        QMutexLocker lock(&rec.mutex);
        frameGapsUp = gapsOf(rec.swapped);
        tickGapsUp = gapsOf(rec.ticks);
        rec.swapped.clear();
        rec.ticks.clear();
    }
    const int createdUp = created;

    // --- and back down to the newest message: nothing more to load, delegates reused ---
    created = 0;
    app.slow.clear();
    app.maxCpuMs = 0;
    app.timing = true;
    scrollClock.restart();
    while (scrollClock.elapsed() < 600000) {
        const double bottom = list->property("originY").toDouble() + list->property("contentHeight").toDouble() -
                              list->height() + list->property("bottomMargin").toDouble();
        const double y = list->property("contentY").toDouble();
        if (y >= bottom - 0.5)
            break;
        list->setProperty("contentY", std::min(bottom, y + step));
        QTest::qWait(1);
        census();
    }
    const double downMs = scrollClock.elapsed();
    app.timing = false;
    const qint64 rssBottom = rssKb();
    QList<double> frameGapsDown, tickGapsDown;
    {
        QMutexLocker lock(&rec.mutex);
        rec.on = false;
        frameGapsDown = gapsOf(rec.swapped);
        tickGapsDown = gapsOf(rec.ticks);
    }

    const auto maxOf = [](const QList<double> &sorted) { return sorted.isEmpty() ? 0.0 : sorted.last(); };
    const auto slowest = [](const QList<TimedApp::Slow> &list) {
        TimedApp::Slow worst{0, {}, 0};
        for (const auto &s : list)
            if (s.ms > worst.ms)
                worst = s;
        return worst;
    };
    const TimedApp::Slow worstUp = slowest(slowUp);
    const TimedApp::Slow worstDown = slowest(app.slow);
    const double maxTick = std::max(maxOf(tickGapsUp), maxOf(tickGapsDown));
    const qsizetype loaded = chat->model()->count();
    const int allDelegates = createdBefore + createdUp + created;
    std::cout << "count: messages_loaded " << loaded << " of " << messageCount << "\n"
              << "count: pages_loaded_while_scrolling " << (loaded - messagesBefore + 19) / 20 << "\n"
              << "ms: scroll_up_to_the_oldest " << upMs << "\n"
              << "ms: scroll_back_down " << downMs << "\n"
              << "ms: max_ui_event_own_work_up " << maxCpuUp << " (budget " << stallBudgetMs << ")\n"
              << "ms: max_ui_event_own_work_down " << app.maxCpuMs << " (budget " << stallBudgetMs << ")\n"
              << "ms: max_ui_event_wall_up " << worstUp.ms << " " << worstUp.what.constData() << "\n"
              << "ms: max_ui_event_wall_down " << worstDown.ms << " " << worstDown.what.constData() << "\n"
              << "ms: max_ui_timer_gap " << maxTick << " (budget " << stallBudgetMs << ")\n"
              << "ms: p99_ui_timer_gap_up " << percentile(tickGapsUp, 0.99) << "\n"
              << "ms: max_frame_gap_up " << maxOf(frameGapsUp) << "\n"
              << "ms: p99_frame_gap_up " << percentile(frameGapsUp, 0.99) << " (idle median " << idleFrameGap
              << ")\n"
              << "ms: max_frame_gap_down " << maxOf(frameGapsDown) << "\n"
              << "count: delegates_before_scroll " << createdBefore << "\n"
              << "count: delegates_made_scrolling_up " << createdUp << "\n"
              << "count: delegates_made_scrolling_down " << created << "\n"
              << "count: max_visible_messages " << maxVisible << "\n"
              << "ratio: delegates_to_visible " << double(allDelegates) / std::max(1, maxVisible) << " (budget 2)\n"
              << "kB: rss_growth_up " << rssTop - rssBefore << " ("
              << double(rssTop - rssBefore) / std::max<qsizetype>(1, loaded - messagesBefore)
              << " per message loaded)\n"
              << "kB: rss_growth_down " << rssBottom - rssTop << std::endl;
    // Events whose own work, not a wait for the render thread, went over the budget.
    for (const auto &s : std::as_const(slowUp))
        if (s.cpuMs > stallBudgetMs)
            std::cout << "slow event " << s.cpuMs << " ms of work (" << s.ms << " ms wall) " << s.what.constData()
                      << "\n";
    delete spin;
    return 0;
}

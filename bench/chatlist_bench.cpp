// The main window's chat list under load: 1,000 chats in a real window, 50 incoming messages a
// second over the real socket, and a scroll from top to bottom and back. Prints the longest gaps
// between rendered frames and between ticks of a 1 ms timer on the interface thread, the delegates
// the list made while scrolling and the memory that scrolling took. Run by hand under
// xvfb-run -a -s "-screen 0 1920x1200x24" with QT_QPA_PLATFORM=xcb.
//
// Under Xvfb every frame is copied to the X server in software: the render thread's "swap" alone
// takes 7-16 ms, so frame gaps there are bounded below by the machine, not by the interface thread.
// ui_cpu_per_message is the interface thread's own cost. To split a frame into the interface
// thread's polish and the render thread's render and swap, set ZV_BENCH_RENDER_TIMING=1: it turns
// on Qt's render-loop timing lines and lets them through.

#include "qml_window.h"

#include "app/screen_environment_install.h"
#include "await_task.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "data/datasources/ws_client.h"
#include "logic/contact_provider.h"
#include "platform/protected_storage.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/contacts_screen_state.h"
#include "service_harness.h"
#include "bench_report.h"
#include "seeded_chats.h"
#include "threaded_service.h"
#include "ui_timing.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace uibench;

namespace {

constexpr int chatCount = 1000;
constexpr int framesPerSecond = 50;
constexpr int loadSeconds = 10;

} // namespace

int main(int argc, char **argv)
{
    const bool renderTiming = qEnvironmentVariableIsSet("ZV_BENCH_RENDER_TIMING");
    if (renderTiming)
        qputenv("QSG_RENDER_TIMING", "1");
    TimedApp app(argc, argv);
    // Thousands of list lines would measure the terminal, not the list.
    dropInfoLines(renderTiming);

    ThreadedService service;
    const SeededChats seeded = service.call([](ServiceHarness &h) { return seedChats(h, chatCount); });

    auto storage = std::make_shared<MemoryProtectedStorage>();
    storage->values = {{u"access_token"_s, seeded.accessToken}, {u"private_key"_s, seeded.myPrivateKey}};
    ProtectedStorage::setInstance(storage);

    installScreenEnvironment();
    CryptoService crypto;
    ContactProvider provider(crypto);
    provider.setCurrentUserId(seeded.myId);
    std::optional<qint64> activeChat;
    int notifications = 0;
    ScreenEnvironment &env = ScreenEnvironment::current();
    env.activeChatId = [&] { return activeChat; };
    env.setActiveChatId = [&](std::optional<qint64> id) { activeChat = id; };
    env.contactProvider = [&] { return &provider; };
    env.signedInUserId = [&]() -> std::optional<qint64> { return seeded.myId; };
    env.localDb = {};
    env.makeRepository = {};
    env.showNotification = [&](qint64, QString, QString, QString) -> QCoro::Task<bool> {
        ++notifications;
        co_return true;
    };
    env.cancelNotification = [](qint64) {};

    ApiService api;
    awaitTask(SocketService::instance().connect(&api));
    const int myId = seeded.myId;
    if (!service.call([myId](ServiceHarness &h) { return h.waitForSockets(myId); }))
        qFatal("the socket did not connect");

    uitest::QmlWindow w;
    if (!w.loadComponent(uitest::moduleFile(u"qml/screens/ContactsScreen.qml"_s), QSize(1280, 800)) ||
        !w.waitForReady())
        qFatal("the main window did not load");
    auto *state = w.find<ContactsScreenState>(u"contactsScreenState"_s);
    QQuickWindow *window = w.window();
    if (!state)
        qFatal("no contacts screen state");

    QElapsedTimer loadClock;
    loadClock.start();
    QQuickItem *list = nullptr;
    const bool loaded = QTest::qWaitFor(
        [&] {
            list = findNamed(window->contentItem(), u"chatRows"_s);
            return list && list->property("count").toInt() == chatCount && !provider.contacts().isEmpty() &&
                   provider.contacts().first().isLastMsgDecrypted();
        },
        60000);
    if (!loaded)
        qFatal("the list did not load");
    std::cout << "ms: list_load " << loadClock.elapsed() << std::endl;
    QTest::qWait(1000);

    // Something always moving, so that the window renders every frame and a stall shows as a gap.
    QQuickItem *spin = addSpinner(w.engine(), window);
    Recorder rec;
    rec.watch(window);
    QTest::qWait(500);
    {
        QMutexLocker lock(&rec.mutex);
        rec.on = true;
    }

    // The same with nothing arriving: what rendering alone costs on this machine.
    const double idleCpuStart = threadCpuMs();
    QElapsedTimer idleClock;
    idleClock.start();
    QTest::qWait(2000);
    const double idleCpuPerMs = (threadCpuMs() - idleCpuStart) / double(idleClock.elapsed());
    {
        QMutexLocker lock(&rec.mutex);
        const QList<double> idle = gapsOf(rec.swapped);
        const QList<double> idleTicks = gapsOf(rec.ticks);
        std::cout << "ms: idle_max_frame_gap " << (idle.isEmpty() ? 0 : idle.last()) << "\n"
                  << "ms: idle_p99_frame_gap " << percentile(idle, 0.99) << "\n"
                  << "ms: idle_max_ui_timer_gap " << (idleTicks.isEmpty() ? 0 : idleTicks.last()) << std::endl;
        rec.swapped.clear();
        rec.rendered.clear();
        rec.ticks.clear();
    }

    // 50 messages a second from random partners, sent by them through the service.
    QRandomGenerator random(20261215);
    int sent = 0;
    QTimer sender;
    sender.setTimerType(Qt::PreciseTimer);
    sender.setInterval(1000 / framesPerSecond);
    QObject::connect(&sender, &QTimer::timeout, [&] {
        const SeededChats::Peer &peer = seeded.peers[random.bounded(int(seeded.peers.size()))];
        const QJsonObject frame{{u"type"_s, u"private_message"_s},
                                {u"receiver_id"_s, seeded.myId},
                                {u"content"_s, peer.cipher},
                                {u"content50"_s, peer.cipher},
                                {u"message_type"_s, u"text"_s},
                                {u"temp_id"_s, QDateTime::currentMSecsSinceEpoch()}};
        const int from = peer.id;
        service.post([from, frame](ServiceHarness &h) { h.postFrame(from, frame); });
        ++sent;
    });
    // Rows the list makes while messages move chats to the top; a row it reuses is not counted.
    QQuickItem *content = qvariant_cast<QQuickItem *>(list->property("contentItem"));
    QSet<const QQuickItem *> rowsSeen;
    for (const QQuickItem *child : content->childItems())
        rowsSeen.insert(child);
    int rowsMadeUnderLoad = 0;
    const auto rowsAdded = QObject::connect(content, &QQuickItem::childrenChanged, [&] {
        for (const QQuickItem *child : content->childItems()) {
            if (!rowsSeen.contains(child) &&
                QByteArray(child->metaObject()->className()).startsWith("ChatRow")) {
                rowsSeen.insert(child);
                ++rowsMadeUnderLoad;
            }
        }
    });
    const qint64 changesBefore = notifications;
    app.timing = qEnvironmentVariableIsSet("ZV_BENCH_EVENTS");
    const double loadCpuStart = threadCpuMs();
    QElapsedTimer loadClockCpu;
    loadClockCpu.start();
    if (renderTiming)
        std::cerr << "-- load begins" << std::endl;
    sender.start();
    QTest::qWait(loadSeconds * 1000);
    sender.stop();
    if (renderTiming)
        std::cerr << "-- load ends" << std::endl;
    QObject::disconnect(rowsAdded);
    {
        QMutexLocker lock(&rec.mutex);
        rec.on = false;
    }
    app.timing = false;
    for (const auto &slow : std::as_const(app.slow))
        std::cout << "slow event " << slow.ms << " ms " << slow.what.constData() << "\n";
    QTest::qWait(2000); // the last frames' handling
    // What the messages cost the interface thread beyond what rendering alone costs it.
    const double loadCpu = threadCpuMs() - loadCpuStart - idleCpuPerMs * double(loadClockCpu.elapsed());
    const QList<double> frameGaps = gapsOf(rec.swapped);
    const QList<double> renderGaps = gapsOf(rec.rendered);
    const QList<double> tickGaps = gapsOf(rec.ticks);
    std::cout << "count: frames_sent " << sent << "\n"
              << "count: frames_handled " << notifications - changesBefore << "\n"
              << "count: delegates_created_under_load " << rowsMadeUnderLoad << "\n"
              << "count: frames_swapped " << rec.swapped.size() << "\n"
              << "ms: max_frame_gap " << (frameGaps.isEmpty() ? 0 : frameGaps.last()) << "\n"
              << "ms: p99_frame_gap " << percentile(frameGaps, 0.99) << "\n"
              << "ms: max_render_gap " << (renderGaps.isEmpty() ? 0 : renderGaps.last()) << "\n"
              << "ms: max_ui_timer_gap " << (tickGaps.isEmpty() ? 0 : tickGaps.last()) << "\n"
              << "ms: p99_ui_timer_gap " << percentile(tickGaps, 0.99) << "\n"
              << "ms: ui_cpu_per_message " << loadCpu / std::max(1, notifications - int(changesBefore)) << std::endl;
    rec.ticker.stop();

    // Scrolling: top to bottom and back in steps of about half a row.
    QSet<QQuickItem *> live;
    QObject censusScope; // goes before live does, and with it the delegates' connections to it
    int created = 0;
    int maxVisible = 0;
    const auto census = [&] {
        int rows = 0;
        for (QQuickItem *child : content->childItems()) {
            if (!child->objectName().startsWith(u"chatRow_"_s))
                continue;
            ++rows;
            if (!live.contains(child)) {
                live.insert(child);
                ++created;
                QObject::connect(child, &QObject::destroyed, &censusScope, [&live, child] { live.remove(child); });
            }
        }
        maxVisible = std::max(maxVisible, rows);
    };
    list->setProperty("contentY", 0.0);
    QTest::qWait(200);
    census();
    created = 0;
    const qint64 rssBefore = rssKb();
    const double height = list->height();
    const double step = 38;
    QElapsedTimer scrollClock;
    scrollClock.start();
    for (int pass = 0; pass < 2; ++pass) {
        const double bottom = list->property("contentHeight").toDouble() - height;
        for (double y = 0; y <= bottom + step; y += step) {
            list->setProperty("contentY", pass == 0 ? std::min(y, bottom) : std::max(0.0, bottom - y));
            QTest::qWait(1);
            census();
        }
    }
    const qint64 rssAfter = rssKb();
    std::cout << "count: delegates_created " << created << "\n"
              << "count: visible_rows " << maxVisible << "\n"
              << "count: live_delegates_after " << live.size() << "\n"
              << "ms: scroll_pass " << scrollClock.elapsed() / 2 << "\n"
              << "kB: rss_growth_scroll " << rssAfter - rssBefore << std::endl;

    delete spin;
    SocketService::instance().disconnect();
    return 0;
}

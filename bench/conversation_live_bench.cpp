// The open conversation against the local service on a thread of its own.
//
// send: a text from the input bar to its confirmation on screen (the item has the service's id
// and shows sent), 1,000 runs, median and p99; the reference is the bare socket round trip of a
// "private_message" to its "message_sent" in the same run.
//
// incoming: 200 "private_message" frames from the contact into the open chat of the main window,
// in a real window: the longest interface-thread event and 1 ms-timer gap (each should stay under
// 16 ms) and the message delegates the list made beside the number it shows. Run it under
// xvfb-run -a -s "-screen 0 1920x1200x24" with QT_QPA_PLATFORM=xcb.

#include "await_task.h"
#include "qml_window.h"
#include "bench_report.h"
#include "seeded_chats.h"
#include "threaded_service.h"

#include "core/storage_keys.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "logic/contact_provider.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/chat_history.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/message_list_model.h"
#include "presentation/screens/contacts_screen_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int runs = 1000;

struct Spread
{
    double median = 0;
    double p99 = 0;
};

Spread spreadOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(0.99 * double(ms.size())))]};
}

// Runs the event loop until done() holds; false after the limit.
bool spinUntil(const std::function<bool()> &done, int limitMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The longest event the interface thread dispatched while timing is on.
class TimedApp : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;
    bool timing = false;
    double longestMs = 0;
    QByteArray longest;
    QList<std::pair<double, QByteArray>> slow; // over 16 ms

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread() || !timing || m_depth > 0)
            return QGuiApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        const char *className = receiver->metaObject()->className();
        const bool result = QGuiApplication::notify(receiver, event);
        const double ms = t.nsecsElapsed() / 1e6;
        --m_depth;
        const QByteArray what = QByteArray(className) + " event " + QByteArray::number(type);
        if (ms > longestMs) {
            longestMs = ms;
            longest = what;
        }
        if (ms > 16)
            slow.append({ms, what});
        return result;
    }

private:
    int m_depth = 0;
};

// CPU time of the calling thread, in milliseconds.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

QQuickItem *findNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    TimedApp app(argc, argv);
    if (!qEnvironmentVariableIsSet("ZV_BENCH_LOG"))
        dropInfoLines();

    ThreadedService service;
    // The open chat, and another one for the bare round trips, which the open chat ignores.
    const SeededChats seeded = service.call([](ServiceHarness &h) { return seedChats(h, 2); });
    const int peerId = seeded.peers.at(0).id;
    const int otherId = seeded.peers.at(1).id;

    auto storage = std::make_shared<MemoryProtectedStorage>();
    storage->values = {{StorageKeys::accessToken, seeded.accessToken}, {StorageKeys::privateKey, seeded.myPrivateKey}};
    ProtectedStorage::setInstance(storage);
    QTemporaryDir folder;
    Preferences::setInstance(std::make_shared<Preferences>(folder.filePath(u"prefs.json"_s)));
    LocalDbService::setDatabaseFolder(folder.path());

    CryptoService crypto;
    ContactProvider provider(crypto);
    provider.setCurrentUserId(seeded.myId);
    ScreenEnvironment &env = ScreenEnvironment::current();
    std::optional<qint64> active;
    env.activeChatId = [&] { return active; };
    env.setActiveChatId = [&](std::optional<qint64> id) { active = id; };
    env.contactProvider = [&] { return &provider; };
    env.localDb = [] { return LocalDbService::instance(); };

    ApiService api;
    SocketService &socket = SocketService::instance();
    awaitTask(socket.connect(&api));
    awaitTask(provider.loadContacts(false));
    const Contact *peer = nullptr;
    for (const Contact &c : provider.contacts()) {
        if (c.id() == peerId)
            peer = &c;
    }
    if (!peer || !peer->publicKey()) {
        std::fprintf(stderr, "the chat is not on the list\n");
        return 2;
    }

    ChatScreenState state;
    state.history()->readCheckDelay = 1ms;
    state.setContact(*peer);
    QSignalSpy loaded(state.history(), &ChatHistory::historyLoaded);
    state.open();
    if (!loaded.wait(10000))
        return 3;
    MessageListModel &model = *state.model();

    // Interleaved, so that both see the same machine at the same moment.
    std::vector<double> sendMs, bareMs;
    qint64 confirmed = 0;
    QObject::connect(&socket, &SocketService::messages, &socket, [&](const QJsonObject &frame) {
        if (frame.value(u"type"_s).toString() == u"message_sent"_s)
            confirmed = frame.value(u"temp_id"_s).toInteger();
    });
    for (int run = 0; run < runs; ++run) {
        state.setMessageText(u"Сообщение номер %1"_s.arg(run));
        QElapsedTimer clock;
        clock.start();
        state.sendMessage();
        const qsizetype at = model.count() - 1;
        if (!spinUntil([&] { return model.at(at).id() && model.at(at).status() == MessageStatus::sent; }))
            return 4;
        sendMs.push_back(clock.nsecsElapsed() / 1e6);

        const qint64 bareId = 5000000000000 + run;
        clock.restart();
        socket.sendOrdered({{"type"_L1, u"private_message"_s},
                            {"receiver_id"_L1, otherId},
                            {"message_type"_L1, u"text"_s},
                            {"content"_L1, u"Y2lwaGVydGV4dA=="_s},
                            {"content50"_L1, u"cHJldmlldw=="_s},
                            {"temp_id"_L1, bareId}});
        if (!spinUntil([&] { return confirmed == bareId; }))
            return 5;
        bareMs.push_back(clock.nsecsElapsed() / 1e6);
    }
    const Spread send = spreadOf(sendMs);
    const Spread bare = spreadOf(bareMs);
    std::printf("ms: send_to_confirmed median %.3f p99 %.3f\n", send.median, send.p99);
    std::printf("ms: bare_socket_round_trip median %.3f p99 %.3f\n", bare.median, bare.p99);
    std::printf("ms: send_over_bare median %+.3f (target within 3)\n", send.median - bare.median);
    std::fflush(stdout);
    state.close();

    // --- incoming, in the main window ---
    // The chat read to its end, so that it opens at its newest message.
    socket.sendReadAllChat(peerId);
    spinUntil([] { return false; }, 300);
    awaitTask(provider.loadContacts(false));
    const QList<SeededChats::Peer> peers = seeded.peers;
    uitest::QmlWindow w;
    if (!w.loadComponent(uitest::moduleFile(u"qml/screens/ContactsScreen.qml"_s), QSize(1280, 800)) ||
        !w.waitForReady())
        qFatal("the main window did not load");
    auto *main = w.find<ContactsScreenState>(u"contactsScreenState"_s);
    QQuickWindow *window = w.window();
    main->selectContactById(peerId);
    QQuickItem *list = nullptr;
    if (!spinUntil([&] {
            list = findNamed(window->contentItem(), u"messageList"_s);
            return list && list->property("count").toInt() > 0;
        }))
        qFatal("the chat did not open");
    QQuickItem *content = qvariant_cast<QQuickItem *>(list->property("contentItem"));
    const auto messageItems = [&] {
        QList<QQuickItem *> items;
        for (QQuickItem *child : content->childItems()) {
            if (child->objectName().startsWith(u"message_"_s) && child->isVisible())
                items.append(child);
        }
        return items;
    };
    spinUntil([] { return false; }, 1000);
    QSet<const QQuickItem *> seen;
    for (const QQuickItem *item : messageItems())
        seen.insert(item);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> ticks;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.append(clock.nsecsElapsed()); });
    ticker.start();

    // The same with nothing arriving: what drawing the window alone costs on this machine.
    app.timing = true;
    const double idleCpuStart = threadCpuMs();
    QElapsedTimer idleClock;
    idleClock.start();
    spinUntil([] { return false; }, 2000);
    const double idleCpuPerMs = (threadCpuMs() - idleCpuStart) / double(idleClock.elapsed());
    app.timing = false;
    double idleGap = 0;
    for (qsizetype i = 1; i < ticks.size(); ++i)
        idleGap = std::max(idleGap, (ticks[i] - ticks[i - 1]) / 1e6);
    std::printf("ms: idle_longest_ui_event %.2f (%s), over 16 ms: %d\n", app.longestMs, app.longest.constData(),
                int(app.slow.size()));
    std::printf("ms: idle_longest_ui_timer_gap %.2f\n", idleGap);
    app.longestMs = 0;
    app.slow.clear();
    ticks.clear();

    const int count = 200;
    const QString cipher = peers.first().cipher;
    const int countBefore = list->property("count").toInt();
    int made = 0;
    int visible = 0;
    app.timing = true;
    const double loadCpuStart = threadCpuMs();
    QElapsedTimer loadClock;
    loadClock.start();
    for (int i = 0; i < count; ++i) {
        const QJsonObject frame{{u"type"_s, u"private_message"_s},
                                {u"receiver_id"_s, seeded.myId},
                                {u"content"_s, cipher},
                                {u"content50"_s, cipher},
                                {u"message_type"_s, u"text"_s},
                                {u"temp_id"_s, 7000 + i}};
        service.post([peerId, frame](ServiceHarness &h) { h.postFrame(peerId, frame); });
        spinUntil([] { return false; }, 10);
        for (const QQuickItem *item : messageItems()) {
            if (!seen.contains(item)) {
                seen.insert(item);
                ++made;
            }
        }
    }
    if (!spinUntil([&] { return list->property("count").toInt() >= countBefore + count; }, 30000))
        qFatal("not every message arrived: %d of %d rows", list->property("count").toInt(), countBefore + count);
    spinUntil([] { return false; }, 200);
    const double loadCpu = threadCpuMs() - loadCpuStart - idleCpuPerMs * double(loadClock.elapsed());
    app.timing = false;
    ticker.stop();
    visible = int(messageItems().size());
    double longestGap = 0;
    for (qsizetype i = 1; i < ticks.size(); ++i)
        longestGap = std::max(longestGap, (ticks[i] - ticks[i - 1]) / 1e6);
    std::printf("ms: incoming_longest_ui_event %.2f (%s)\n", app.longestMs, app.longest.constData());
    std::printf("count: incoming_ui_events_over_16ms %d\n", int(app.slow.size()));
    QMap<QByteArray, int> kinds;
    for (const auto &[ms, what] : std::as_const(app.slow))
        ++kinds[what];
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        std::printf("  over 16 ms: %d x %s\n", it.value(), it.key().constData());
    std::printf("ms: incoming_longest_ui_timer_gap %.2f\n", longestGap);
    std::printf("count: incoming_delegates_made %d beside %d shown\n", made, visible);
    std::printf("ms: incoming_ui_cpu_per_message %.3f (beyond drawing the window)\n", loadCpu / count);
    socket.disconnect();
    return 0;
}

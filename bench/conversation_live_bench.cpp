// The open conversation against the local service on a thread of its own.
//
// send: a text from the input bar to its confirmation on screen (the item has the service's id
// and shows sent), 1,000 runs, median and p99; the reference is the bare socket round trip of a
// "private_message" to its "message_sent" in the same run.

#include "await_task.h"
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

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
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

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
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
    state.close();
    socket.disconnect();
    return 0;
}

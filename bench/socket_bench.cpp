// The real-time client on loopback against the in-process local service: from connect() to the
// first received frame, and a "private_message" to its "message_sent". The reference is a bare
// QWebSocket doing the same round trip on the same service in the same run.

#include "core/storage_keys.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "platform/protected_storage.h"
#include "service_harness.h"

#include "bench_report.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QJsonDocument>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int runs = 1000;

// Times step(run) `runs` times and answers the median in milliseconds; `between` runs untimed after
// each step. Exits the program when either fails.
double medianOf(const char *name, const std::function<bool(int)> &step,
                const std::function<bool()> &between = [] { return true; })
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const bool done = step(run);
        times.push_back(clock.nsecsElapsed() / 1e6);
        if (!done || !between()) {
            std::fprintf(stderr, "%s: run %d failed\n", name, run);
            std::exit(2);
        }
    }
    const double middle = median(std::move(times));
    std::printf("ms: %s %.4f\n", name, middle);
    std::fflush(stdout);
    return middle;
}

// Runs the event loop until `signal` of `sender` fires and `accept` says it was the one.
template<typename Sender, typename Signal, typename Accept>
bool waitForSignal(Sender *sender, Signal signal, Accept accept, int timeoutMs = 10000)
{
    QEventLoop loop;
    bool seen = false;
    auto connection = QObject::connect(sender, signal, &loop, [&](auto &&...args) {
        if (accept(args...)) {
            seen = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return seen;
}

QJsonObject textFrame(int receiverId, qint64 tempId)
{
    return {{u"type"_s, u"private_message"_s}, {u"receiver_id"_s, receiverId}, {u"message_type"_s, u"text"_s},
            {u"content"_s, u"Y2lwaGVydGV4dA=="_s}, {u"content50"_s, u"cHJldmlldw=="_s}, {u"temp_id"_s, tempId}};
}

bool isSentFor(const QJsonObject &frame, qint64 tempId)
{
    return frame.value(u"type"_s) == u"message_sent"_s && qint64(frame.value(u"temp_id"_s).toDouble()) == tempId;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Diagnostic lines of client and service would measure the terminal, not the socket.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    auto storage = std::make_shared<MemoryProtectedStorage>();
    ProtectedStorage::setInstance(storage);
    ServiceHarness harness;
    if (!harness.start())
        return 1;
    const auto alice = harness.createUser();
    const auto bob = harness.createUser();
    const auto session = harness.signIn(alice);
    storage->values.insert(StorageKeys::accessToken, session.accessToken);
    storage->values.insert(StorageKeys::refreshToken, session.refreshToken);

    SocketService &socket = SocketService::instance();
    socket.delays.watchdogInterval = 24h;
    socket.delays.reconnectDelay = 24h; // every disconnect() below would otherwise reopen
    ApiService api;
    devservice::DevService &service = harness.service();

    // The service greets each new socket with one frame.
    QObject::connect(&service, &devservice::DevService::socketOpened, &service, [&](int userId) {
        service.pushFrame(userId, {{u"type"_s, u"user_online"_s}, {u"user_id"_s, bob.id}});
    });

    const auto closed = [&] { return ServiceHarness::waitUntil([&] { return service.openSocketCount(alice.id) == 0; }); };

    const double firstFrame = medianOf("socket_connect_to_first_frame_median", [&](int) {
        auto connecting = socket.connect(&api);
        return waitForSignal(&socket, &SocketService::messages, [](const QJsonObject &) { return true; });
    }, [&] {
        socket.disconnect();
        return closed();
    });

    auto connecting = socket.connect(&api);
    if (!harness.waitForSockets(alice.id, 1))
        return 2;
    const double roundTrip = medianOf("socket_private_message_round_trip_median", [&](int run) {
        const qint64 tempId = 1000000 + run;
        socket.sendMessage(textFrame(bob.id, tempId));
        return waitForSignal(&socket, &SocketService::messages,
                             [&](const QJsonObject &frame) { return isSentFor(frame, tempId); });
    });
    socket.disconnect();

    // References: the same steps on a bare QWebSocket, without the client around it.
    std::unique_ptr<QWebSocket> probe;
    const double bareFirstFrame = medianOf("bare_websocket_open_to_first_frame_median", [&](int) {
        probe = std::make_unique<QWebSocket>();
        probe->open(harness.socketUrl(session.accessToken));
        return waitForSignal(probe.get(), &QWebSocket::textMessageReceived, [](const QString &) { return true; });
    }, [&] {
        probe.reset();
        return closed();
    });
    std::printf("ratio: socket_first_frame_vs_bare %.3f\n", firstFrame / bareFirstFrame);

    QWebSocket bare;
    bare.open(harness.socketUrl(session.accessToken));
    if (!waitForSignal(&bare, &QWebSocket::connected, [] { return true; }))
        return 3;
    const double bareTrip = medianOf("bare_websocket_round_trip_median", [&](int run) {
        const qint64 tempId = 2000000 + run;
        bare.sendTextMessage(QString::fromUtf8(QJsonDocument(textFrame(bob.id, tempId)).toJson(QJsonDocument::Compact)));
        return waitForSignal(&bare, &QWebSocket::textMessageReceived, [&](const QString &text) {
            return isSentFor(QJsonDocument::fromJson(text.toUtf8()).object(), tempId);
        });
    });
    std::printf("ratio: socket_round_trip_vs_bare %.3f\n", roundTrip / bareTrip);
    return 0;
}

// The real-time client on loopback against the in-process local service: from connect() to the
// first received frame, and a "private_message" to its "message_sent". The reference is a bare
// QWebSocket doing the same round trip on the same service in the same run.

#include "core/storage_keys.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "platform/protected_storage.h"
#include "service_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QJsonDocument>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int runs = 1000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char *name, double value)
{
    std::printf("ms: %s %.4f\n", name, value);
    std::fflush(stdout);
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

    std::vector<double> firstFrame;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        auto connecting = socket.connect(&api);
        if (!waitForSignal(&socket, &SocketService::messages, [](const QJsonObject &) { return true; }))
            return 2;
        firstFrame.push_back(clock.nsecsElapsed() / 1e6);
        socket.disconnect();
        if (!ServiceHarness::waitUntil([&] { return service.openSocketCount(alice.id) == 0; }))
            return 3;
    }
    print("socket_connect_to_first_frame_median", median(firstFrame));

    auto connecting = socket.connect(&api);
    if (!harness.waitForSockets(alice.id, 1))
        return 4;
    std::vector<double> roundTrip;
    for (int i = 0; i < runs; ++i) {
        const qint64 tempId = 1000000 + i;
        QElapsedTimer clock;
        clock.start();
        socket.sendMessage(textFrame(bob.id, tempId));
        if (!waitForSignal(&socket, &SocketService::messages,
                           [&](const QJsonObject &frame) { return isSentFor(frame, tempId); }))
            return 5;
        roundTrip.push_back(clock.nsecsElapsed() / 1e6);
    }
    const double client = median(roundTrip);
    print("socket_private_message_round_trip_median", client);
    socket.disconnect();

    // References: the same steps on a bare QWebSocket, without the client around it.
    std::vector<double> bareFirstFrame;
    for (int i = 0; i < runs; ++i) {
        QWebSocket probe;
        QElapsedTimer clock;
        clock.start();
        probe.open(harness.socketUrl(session.accessToken));
        if (!waitForSignal(&probe, &QWebSocket::textMessageReceived, [](const QString &) { return true; }))
            return 6;
        bareFirstFrame.push_back(clock.nsecsElapsed() / 1e6);
        probe.close();
        if (!ServiceHarness::waitUntil([&] { return service.openSocketCount(alice.id) == 0; }))
            return 3;
    }
    print("bare_websocket_open_to_first_frame_median", median(bareFirstFrame));
    std::printf("ratio: socket_first_frame_vs_bare %.3f\n", median(firstFrame) / median(bareFirstFrame));

    QWebSocket bare;
    bare.open(harness.socketUrl(session.accessToken));
    if (!waitForSignal(&bare, &QWebSocket::connected, [] { return true; }))
        return 6;
    std::vector<double> bareTrip;
    for (int i = 0; i < runs; ++i) {
        const qint64 tempId = 2000000 + i;
        QElapsedTimer clock;
        clock.start();
        bare.sendTextMessage(QString::fromUtf8(QJsonDocument(textFrame(bob.id, tempId)).toJson(QJsonDocument::Compact)));
        if (!waitForSignal(&bare, &QWebSocket::textMessageReceived, [&](const QString &text) {
                return isSentFor(QJsonDocument::fromJson(text.toUtf8()).object(), tempId);
            }))
            return 7;
        bareTrip.push_back(clock.nsecsElapsed() / 1e6);
    }
    const double reference = median(bareTrip);
    print("bare_websocket_round_trip_median", reference);
    std::printf("ratio: socket_round_trip_vs_bare %.3f\n", client / reference);
    return 0;
}

#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <chrono>
#include <initializer_list>
#include <optional>

class ApiService;
class QTimer;

namespace SocketFrame {

// The text of one received message as a frame: a JSON object, or none with the reason in `error`.
std::optional<QJsonObject> decode(const QString &text, QString *error = nullptr);

// What a diagnostic line may show of a frame: its "type" and its ids, nothing else.
QString logForm(const QJsonObject &frame);

} // namespace SocketFrame

class SocketChannel;

// The one real-time connection of the process. Every received frame is handed to `messages`.
class SocketService : public QObject
{
    Q_OBJECT
public:
    static SocketService &instance();

    // Opens the channel with the token of `api`; completes at once when a channel is already set.
    // Throws AppError on a missing token, on the connect limit and on any failure to open.
    QCoro::Task<void> connect(ApiService *api);
    void startConnect(ApiService *api);
    void disconnect();

    // Answers at once whether the channel took the frame; without a channel the frame is retried.
    bool sendMessage(const QJsonObject &frame, int retryCnt = 0);
    // The same for a frame whose keys go out in the order given.
    bool sendOrdered(std::initializer_list<std::pair<QLatin1StringView, QJsonValue>> members);
    bool sendOrdered(const QList<std::pair<QLatin1StringView, QJsonValue>> &members);
    // One attempt only: false at once without a channel, and nothing is tried later. For frames
    // whose sender keeps them until the service confirms them.
    bool sendOrderedOnce(const QList<std::pair<QLatin1StringView, QJsonValue>> &members);
    // A change the service must get (an edit, a deletion, a read mark): kept until the service
    // has read it, that is until it answers a ping sent after the frame on the same channel, and
    // sent again on every channel that opens until then, however long no channel is open. A
    // channel that ends first (a frozen path, a reset) may have lost it. Sign-out forgets them.
    void sendUntilRead(const QList<std::pair<QLatin1StringView, QJsonValue>> &members);
    // Such changes not yet known to have been read by the service.
    int unreadChangeCount() const { return int(m_changes.size()); }

    void sendSetOnline();
    void sendSetOffline();
    void sendReadReceipt(qint64 messageId);
    void sendReadAllChat(qint64 contactId);

    // Attempts of one frame while no channel is set: the first and this many retries.
    static constexpr int maxRetries = 5;

    // Every delay of the connection; tests shorten them.
    struct Delays
    {
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
        std::chrono::milliseconds watchdogInterval{std::chrono::seconds(15)};
        std::chrono::milliseconds reconnectDelay{std::chrono::seconds(5)};
        std::chrono::milliseconds retryBaseDelay{std::chrono::seconds(1)};
        // While open the channel pings the service this often; no pong this long after a ping
        // ends it, as a path that died without a close would otherwise never be noticed.
        std::chrono::milliseconds pingInterval{std::chrono::seconds(15)};
        std::chrono::milliseconds pongTimeout{std::chrono::seconds(10)};
        // A channel ended by a message over maxIncomingBytes is opened again after
        // reconnectDelay; each further one in a row doubles the wait up to this, so a service
        // that sends the same message on every channel is not asked again every few seconds.
        std::chrono::milliseconds oversizeHoldOffCap{std::chrono::minutes(5)};
    };
    Delays delays;

    // The largest message a channel takes in; a longer one ends the channel before it is held
    // whole. Frames are JSON objects carrying a message's ciphertexts (text, preview, reply quote)
    // and ids; a message longer than a whole history answer (RestNetworkAccess::maxAnswerBytes)
    // could never be read back, so none that the service relays comes near it. Tests lower it.
    qint64 maxIncomingBytes = qint64(32) << 20;

    // Delay before the attempt after attempt number retryCnt (0-based): retryBaseDelay * 2^retryCnt.
    std::chrono::milliseconds retryDelay(int retryCnt) const;

    // A channel is set: open, or still opening.
    bool hasChannel() const { return !m_channel.isNull(); }
    // The channel is open, not only opening.
    bool isOpen() const;
    // Connected in this session and not open now, while the watchdog brings it back: what only
    // comes over it (presence, typing) may be out of date meanwhile.
    bool isCut() const { return m_connectTimer && !isOpen(); }
    // The number of the channel set now (open or opening), or of the last one: channels are
    // numbered as they are made, and the frames one took are known by its number.
    quint64 channelNumber() const { return m_channelNumber; }

signals:
    void messages(const QJsonObject &frame);
    // A channel opened, or the channel of that number ended, open or still opening: frames it
    // took and the service did not confirm may never have arrived.
    void channelOpened(quint64 number);
    void channelEnded(quint64 number);

public slots:
    // Connected to QGuiApplication::applicationStateChanged.
    void onApplicationStateChanged(Qt::ApplicationState state);

private:
    SocketService();

    QCoro::Task<void> connectInBackground(QPointer<ApiService> api);
    SocketChannel *openChannel(ApiService *api);
    bool sendText(const QString &text, const QJsonObject &frame, int retryCnt = 0, bool once = false);
    void stopWatchdog();
    void onTextMessage(const QString &text);
    void reconnect(SocketChannel *channel);
    // Counts the channels in a row that a message over the bound ended, and holds the next one off.
    void noteEnd(SocketChannel *channel);
    void startPings(SocketChannel *channel);
    void ping(SocketChannel *channel);
    void sendChanges(SocketChannel *channel);
    void onPong(SocketChannel *channel, const QByteArray &payload);

    // A change and the channel that took it last (0: none), with the number of the last ping
    // sent on it before: a pong to a later ping means the service has read it.
    struct Change
    {
        QString text;
        QJsonObject frame;
        quint64 channel = 0;
        quint64 pingsBefore = 0;
    };
    QList<Change> m_changes;
    QPointer<SocketChannel> m_channel;
    QTimer *m_connectTimer = nullptr;
    quint64 m_channelNumber = 0;
    quint64 m_disconnects = 0; // a retry or connect begun before a disconnect() opens and sends nothing
    int m_oversizedEnds = 0; // channels in a row ended by a message over maxIncomingBytes
    QDeadlineTimer m_holdOff; // until then neither a reconnect nor the watchdog opens a channel
};

#include "data/datasources/ws_client.h"

#include "core/app_error.h"
#include "core/json_text.h"
#include "core/ordered_json.h"
#include "core/service_url.h"
#include "core/session_generation.h"
#include "data/models/frame_reader.h"
#include "domain/services/api_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;

namespace SocketFrame {

std::optional<QJsonObject> decode(const QString &text, QString *error)
{
    JsonText::DecodedObject decoded = JsonText::decodeObject(text);
    if (!decoded.object && error)
        *error = decoded.parseError.isNull() ? u"не JSON-объект"_s : u"не JSON: "_s + decoded.parseError;
    return decoded.object;
}

QString logForm(const QJsonObject &frame)
{
    // Frames carry ciphertexts, wrapped keys and profile data: only the kind and the ids are shown.
    // A text where an id or the type belongs is shown only when it looks like one: a malformed
    // frame may carry anything there, a message's text included.
    static const QRegularExpression token(u"^[A-Za-z0-9_.:-]{1,64}$"_s);
    QJsonObject shown;
    for (auto it = frame.constBegin(); it != frame.constEnd(); ++it) {
        const QString &key = it.key();
        const bool isId = key == u"id"_s || key.endsWith(u"_id"_s);
        const bool scalar = it->isDouble() || it->isString() || it->isNull();
        if ((key == u"type"_s || isId) && scalar) {
            if (it->isString() && !token.match(it->toString()).hasMatch())
                shown.insert(key, u"(текст, %1 симв.)"_s.arg(it->toString().size()));
            else
                shown.insert(key, *it);
        }
    }
    return QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
}

} // namespace SocketFrame

// One channel to the service: a socket, the ApiService whose token opened it (the reconnects use it
// again), and the frames handed over while it is still opening.
class SocketChannel : public QWebSocket
{
public:
    SocketChannel(ApiService *api, QObject *parent)
        : QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent), api(api)
    {
    }

    QPointer<ApiService> api;
    bool wasOpen = false;
    bool ended = false;
    quint64 number = 0;
    // Handed over while opening; sent when it opens.
    struct Pending
    {
        QString text;
        QJsonObject frame;
        bool once = false; // its sender keeps it and sends it again itself
    };
    QList<Pending> pending;
    QTimer pinger;
    QTimer pongDeadline;
    quint64 pingsSent = 0; // each ping carries its number, its pong the same
    QElapsedTimer openedAt;
    qint64 messageBytes = 0; // of the message whose frames are arriving
    bool oversized = false;  // a message over the bound ended it
};

namespace {

const QString kNoToken = u"Нет токена доступа. Пожалуйста, войдите в систему."_s;
const QString kTimedOut = u"Превышено время ожидания. Пожалуйста, попробуйте позже."_s;
const QString kConnectFailed = u"Ошибка при подключении к WebSocket: "_s;

void log(const QString &line)
{
    qInfo().noquote() << line;
}

// The socket's own error texts may quote the address, which carries the token.
QString withoutToken(QString text, const QString &token)
{
    if (!token.isEmpty())
        text.replace(token, u"…"_s);
    return text;
}

// Settles once: the channel opened, failed, or the limit ran out first.
class OpenWatcher : public QObject
{
    Q_OBJECT
public:
    enum Outcome { Pending, Open, Failed, TimedOut };

    OpenWatcher(QWebSocket *socket, std::chrono::milliseconds limit)
    {
        QObject::connect(socket, &QWebSocket::connected, this, [this] { settle(Open); });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [this, socket] {
                             error = socket->errorString();
                             settle(Failed);
                         });
        QObject::connect(socket, &QWebSocket::disconnected, this, [this] { settle(Failed); });
        QObject::connect(socket, &QObject::destroyed, this, [this] { settle(Failed); });
        m_limit.setSingleShot(true);
        QObject::connect(&m_limit, &QTimer::timeout, this, [this] { settle(TimedOut); });
        m_limit.start(limit);
    }

    Outcome outcome = Pending;
    QString error;

signals:
    void settled();

private:
    void settle(Outcome result)
    {
        if (outcome != Pending)
            return;
        outcome = result;
        m_limit.stop();
        emit settled();
    }

    QTimer m_limit;
};

void release(SocketChannel *channel, QObject *owner)
{
    // Unwired first: a channel that never opened runs no reconnect step.
    QObject::disconnect(channel, nullptr, owner, nullptr);
    channel->abort();
    channel->deleteLater();
}

} // namespace

namespace {

QJsonObject objectOf(const QList<std::pair<QLatin1StringView, QJsonValue>> &members)
{
    QJsonObject frame;
    for (const auto &[key, value] : members)
        frame.insert(QString(key), value);
    return frame;
}

} // namespace

SocketService &SocketService::instance()
{
    // Lives until the program ends; never destroyed, so no socket outlives the event loop's teardown.
    static SocketService *const service = new SocketService();
    return *service;
}

SocketService::SocketService()
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::applicationStateChanged, this,
                         &SocketService::onApplicationStateChanged);
}

std::chrono::milliseconds SocketService::retryDelay(int retryCnt) const
{
    return delays.retryBaseDelay * (qint64(1) << retryCnt);
}

QCoro::Task<void> SocketService::connect(ApiService *api)
{
    const QPointer<ApiService> owner(api);
    const quint64 round = m_disconnects;
    const std::optional<QString> token = co_await api->getAccessToken();

    // No suspension from here to the assignment of m_channel: that keeps the channel single
    // however many calls waited for their token at once.
    if (m_channel)
        co_return;
    // Signed out while the token was read: it is the last account's, whose erase follows.
    if (round != m_disconnects)
        throw AppError(kConnectFailed + u"соединение закрыто"_s);
    if (!token || token->isEmpty())
        throw AppError(kNoToken);
    startConnect(owner);

    const QPointer<SocketChannel> channel = openChannel(owner);
    OpenWatcher watcher(channel, delays.connectTimeout);
    channel->open(QUrl(ServiceUrl::socketUrl() + u"/ws?token="_s + *token));
    if (watcher.outcome == OpenWatcher::Pending)
        co_await qCoro(&watcher, &OpenWatcher::settled);

    if (watcher.outcome == OpenWatcher::Open)
        co_return;
    QString error = watcher.error.isEmpty() && channel ? channel->errorString() : watcher.error;
    if (error.isEmpty())
        error = u"соединение закрыто"_s;
    if (m_channel == channel)
        m_channel = nullptr;
    if (channel) {
        // What it took while opening did not go: the frames the socket retries are tried again
        // like any sent without a channel; the others' senders learn it from channelEnded.
        const QList<SocketChannel::Pending> pending = std::exchange(channel->pending, {});
        if (!std::exchange(channel->ended, true))
            emit channelEnded(channel->number);
        release(channel, this);
        for (const SocketChannel::Pending &p : pending) {
            if (!p.once)
                sendText(p.text, p.frame);
        }
    }
    if (watcher.outcome == OpenWatcher::TimedOut)
        throw AppError(kTimedOut);
    throw AppError(kConnectFailed + withoutToken(error, *token));
}

SocketChannel *SocketService::openChannel(ApiService *api)
{
    auto *channel = new SocketChannel(api, this);
    // Numbered as it is made: a frame taken while it opens is known by it, should it never open.
    channel->number = ++m_channelNumber;
    m_channel = channel;
    // Qt's own bound is near 2 GB: a hostile or broken message would be held whole first. One
    // frame over the bound Qt refuses from its head; a message of smaller frames is counted here
    // as they come (Qt 6.4 ends such a channel with a protocol error, not with 1009), Qt's own
    // message bound twice ours only in case.
    channel->setMaxAllowedIncomingFrameSize(quint64(maxIncomingBytes));
    channel->setMaxAllowedIncomingMessageSize(quint64(maxIncomingBytes) * 2);
    const auto countFrame = [this, channel](qsizetype bytes, bool isLastFrame) {
        if (channel->oversized)
            return;
        channel->messageBytes += bytes;
        if (channel->messageBytes > maxIncomingBytes) {
            channel->oversized = true;
            channel->close(QWebSocketProtocol::CloseCodeTooMuchData);
            // A peer that sends such a message may not answer the close either.
            QTimer::singleShot(delays.pongTimeout, channel, [channel] { channel->abort(); });
        }
        if (isLastFrame)
            channel->messageBytes = 0;
    };
    QObject::connect(channel, &QWebSocket::textFrameReceived, this,
                     [countFrame](const QString &frame, bool isLastFrame) { countFrame(frame.size(), isLastFrame); });
    QObject::connect(channel, &QWebSocket::binaryFrameReceived, this,
                     [countFrame](const QByteArray &frame, bool isLastFrame) { countFrame(frame.size(), isLastFrame); });

    QObject::connect(channel, &QWebSocket::connected, this, [this, channel] {
        channel->wasOpen = true;
        channel->openedAt.start();
        const QList<SocketChannel::Pending> pending = std::exchange(channel->pending, {});
        for (const SocketChannel::Pending &p : pending)
            channel->sendTextMessage(p.text);
        startPings(channel);
        sendChanges(channel);
        emit channelOpened(channel->number);
    });
    QObject::connect(channel, &QWebSocket::textMessageReceived, this, [this, channel](const QString &text) {
        // What Qt still reads after the close: the oversized message among it.
        if (!channel->oversized)
            onTextMessage(text);
    });
    QObject::connect(channel, &QWebSocket::binaryMessageReceived, this, [](const QByteArray &data) {
        log(u"❌ Получено двоичное сообщение WebSocket (%1 байт), пропущено"_s.arg(data.size()));
    });
    QObject::connect(channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, channel] {
                         if (channel->wasOpen)
                             reconnect(channel);
                     });
    QObject::connect(channel, &QWebSocket::disconnected, this, [this, channel] {
        if (channel->wasOpen)
            reconnect(channel);
        channel->deleteLater();
    });
    return channel;
}

void SocketService::onTextMessage(const QString &text)
{
    QString error;
    const std::optional<QJsonObject> frame = SocketFrame::decode(text, &error);
    if (!frame) {
        log(u"❌ Сообщение WebSocket пропущено: "_s + error);
        return;
    }
    log(u"🚀 СООБЩЕНИЕ ПОЛУЧЕНО ИЗ SINK: "_s + SocketFrame::logForm(*frame));
    // Said once here, for every listener: each of them leaves alone what it cannot use.
    if (const std::optional<QString> problem = FrameReader::problemOf(*frame))
        log(u"❌ Кадр WebSocket с ошибкой ("_s + *problem + u"): "_s + SocketFrame::logForm(*frame));
    emit messages(*frame);
}

void SocketService::startPings(SocketChannel *channel)
{
    channel->pongDeadline.setSingleShot(true);
    QObject::connect(&channel->pinger, &QTimer::timeout, channel, [this, channel] { ping(channel); });
    QObject::connect(channel, &QWebSocket::pong, this, [this, channel](quint64, const QByteArray &payload) {
        channel->pongDeadline.stop();
        onPong(channel, payload);
    });
    QObject::connect(&channel->pongDeadline, &QTimer::timeout, this, [this, channel] {
        log(u"❌ WebSocket не ответил на ping: соединение закрыто"_s);
        // No close handshake: the path is dead, a close frame would wait for nothing.
        channel->abort();
        if (!channel->ended)
            reconnect(channel);
    });
    channel->pongDeadline.setInterval(delays.pongTimeout);
    channel->pinger.start(delays.pingInterval);
}

void SocketService::ping(SocketChannel *channel)
{
    channel->ping(QByteArray::number(++channel->pingsSent));
    if (!channel->pongDeadline.isActive())
        channel->pongDeadline.start();
}

void SocketService::onPong(SocketChannel *channel, const QByteArray &payload)
{
    bool ok = false;
    const quint64 answered = payload.toULongLong(&ok);
    if (!ok || channel->ended)
        return;
    // The service reads a channel in order: it has read every frame sent before that ping.
    m_changes.removeIf([&](const Change &c) { return c.channel == channel->number && c.pingsBefore < answered; });
}

void SocketService::sendChanges(SocketChannel *channel)
{
    bool sent = false;
    for (Change &c : m_changes) {
        if (c.channel == channel->number)
            continue;
        if (channel->sendTextMessage(c.text) <= 0)
            continue;
        log(u"🚀 СООБЩЕНИЕ ОТПРАВЛЕНО В SINK: "_s + SocketFrame::logForm(c.frame));
        c.channel = channel->number;
        c.pingsBefore = channel->pingsSent;
        sent = true;
    }
    // Asked at once: the change is known to be read without waiting for the next ping, and a
    // path that died is noticed now.
    if (sent)
        ping(channel);
}

void SocketService::sendUntilRead(const QList<std::pair<QLatin1StringView, QJsonValue>> &members)
{
    if (SessionGeneration::signOutUnderWay()) {
        log(u"❌ Выполняется выход из аккаунта: изменение не отправлено: "_s + SocketFrame::logForm(objectOf(members)));
        return;
    }
    m_changes.append({QString::fromUtf8(OrderedJson::object(members)), objectOf(members)});
    if (m_channel && m_channel->wasOpen && !m_channel->ended)
        sendChanges(m_channel);
    else
        log(u"❌ ОШИБКА: WebSocket не подключен. Изменение отправится при подключении: "_s +
            SocketFrame::logForm(m_changes.last().frame));
}

bool SocketService::isOpen() const
{
    return m_channel && m_channel->wasOpen && !m_channel->ended;
}

void SocketService::reconnect(SocketChannel *channel)
{
    if (m_channel == channel)
        m_channel = nullptr;
    channel->pinger.stop();
    channel->pongDeadline.stop();
    if (!std::exchange(channel->ended, true)) {
        noteEnd(channel);
        emit channelEnded(channel->number);
    }
    // What it took and the service has not been seen to read goes again on the next channel.
    for (Change &c : m_changes) {
        if (c.channel == channel->number)
            c.channel = 0;
    }
    const auto wait = std::max(delays.reconnectDelay, std::chrono::ceil<std::chrono::milliseconds>(
                                                          m_holdOff.remainingTimeAsDuration()));
    QTimer::singleShot(wait, this, [this, api = channel->api] { connectInBackground(api); });
}

void SocketService::noteEnd(SocketChannel *channel)
{
    // 1009 from either side: a message over our bound, or one of ours over the service's; the
    // same message would end the next channel the same way.
    if (!channel->oversized && channel->closeCode() != QWebSocketProtocol::CloseCodeTooMuchData) {
        m_oversizedEnds = 0;
        return;
    }
    // One that had stayed open long since the last such end begins the count afresh.
    if (channel->openedAt.isValid() && channel->openedAt.elapsed() > delays.oversizeHoldOffCap.count())
        m_oversizedEnds = 0;
    ++m_oversizedEnds;
    std::chrono::milliseconds wait = delays.reconnectDelay;
    for (int i = 1; i < m_oversizedEnds && wait < delays.oversizeHoldOffCap; ++i)
        wait *= 2;
    wait = std::min(wait, delays.oversizeHoldOffCap);
    m_holdOff.setRemainingTime(wait);
    log(u"❌ WebSocket закрыт с кодом 1009: сообщение больше предела (приём до %1 байт), "
        "переподключение через %2 мс"_s.arg(maxIncomingBytes).arg(wait.count()));
}

QCoro::Task<void> SocketService::connectInBackground(QPointer<ApiService> api)
{
    if (!api)
        co_return;
    try {
        co_await connect(api);
    } catch (const AppError &e) {
        log(u"Необработанная ошибка подключения WebSocket: "_s + e.message());
    } catch (const std::exception &e) {
        log(u"Необработанная ошибка подключения WebSocket: "_s + QString::fromUtf8(e.what()));
    }
}

void SocketService::startConnect(ApiService *api)
{
    if (m_connectTimer && m_connectTimer->isActive())
        return;
    stopWatchdog();
    m_connectTimer = new QTimer(this);
    const QPointer<ApiService> owner(api);
    QObject::connect(m_connectTimer, &QTimer::timeout, this, [this, owner] {
        if (m_holdOff.hasExpired())
            connectInBackground(owner);
    });
    m_connectTimer->start(delays.watchdogInterval);
}

void SocketService::disconnect()
{
    if (m_channel)
        m_channel->close(QWebSocketProtocol::CloseCodeNormal);
    m_channel = nullptr;
    // Signed out: the next account's channel sends none of them, nor a frame waiting for a retry.
    m_changes.clear();
    ++m_disconnects;
    m_oversizedEnds = 0;
    m_holdOff = QDeadlineTimer();
    stopWatchdog();
}

void SocketService::stopWatchdog()
{
    if (!m_connectTimer)
        return;
    m_connectTimer->stop();
    m_connectTimer->deleteLater();
    m_connectTimer = nullptr;
}

bool SocketService::sendMessage(const QJsonObject &frame, int retryCnt)
{
    return sendText(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)), frame, retryCnt);
}

bool SocketService::sendText(const QString &text, const QJsonObject &frame, int retryCnt, bool once)
{
    // What the ending session's views still send would wait for the next account's socket.
    if (SessionGeneration::signOutUnderWay()) {
        log(u"❌ Выполняется выход из аккаунта: сообщение не отправлено: "_s + SocketFrame::logForm(frame));
        return false;
    }
    if (m_channel) {
        if (!m_channel->wasOpen) {
            m_channel->pending.append({text, frame, once});
        } else if (m_channel->sendTextMessage(text) <= 0) {
            log(u"❌ КРИТИЧЕСКАЯ ОШИБКА ПРИ ОТПРАВКЕ: "_s + m_channel->errorString());
            return false;
        }
        log(u"🚀 СООБЩЕНИЕ ОТПРАВЛЕНО В SINK: "_s + SocketFrame::logForm(frame));
        return true;
    }

    if (retryCnt < maxRetries)
        QTimer::singleShot(retryDelay(retryCnt), this, [this, text, frame, retryCnt, round = m_disconnects] {
            if (round == m_disconnects)
                sendText(text, frame, retryCnt + 1);
        });
    log(u"❌ ОШИБКА: WebSocket не подключен. Сообщение не отправлено: "_s + SocketFrame::logForm(frame)
        + u". Попытка "_s + QString::number(retryCnt + 1) + u"/5"_s);
    return false;
}

// The frames built here keep their keys in the documented order; QJsonObject would sort them.
bool SocketService::sendOrdered(std::initializer_list<std::pair<QLatin1StringView, QJsonValue>> members)
{
    return sendOrdered(QList<std::pair<QLatin1StringView, QJsonValue>>(members));
}

bool SocketService::sendOrdered(const QList<std::pair<QLatin1StringView, QJsonValue>> &members)
{
    return sendText(QString::fromUtf8(OrderedJson::object(members)), objectOf(members));
}

bool SocketService::sendOrderedOnce(const QList<std::pair<QLatin1StringView, QJsonValue>> &members)
{
    const QJsonObject frame = objectOf(members);
    if (!m_channel) {
        log(u"❌ ОШИБКА: WebSocket не подключен. Сообщение не отправлено: "_s + SocketFrame::logForm(frame));
        return false;
    }
    return sendText(QString::fromUtf8(OrderedJson::object(members)), frame, 0, true);
}

void SocketService::sendSetOnline()
{
    sendOrdered({{"type"_L1, u"set_online"_s}});
}

void SocketService::sendSetOffline()
{
    sendOrdered({{"type"_L1, u"set_offline"_s}});
}

void SocketService::sendReadReceipt(qint64 messageId)
{
    sendUntilRead({{"type"_L1, u"read_receipt"_s}, {"message_id"_L1, messageId}});
}

void SocketService::sendReadAllChat(qint64 contactId)
{
    sendUntilRead({{"type"_L1, u"read_all_chat"_s}, {"contact_id"_L1, contactId}});
}

void SocketService::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        sendSetOnline();
    else
        sendSetOffline();
}

#include "ws_client.moc"

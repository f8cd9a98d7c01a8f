#include "domain/services/rest_network_access.h"

#include "core/app_error.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoreApplication>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

std::atomic<qint64> s_idleMs{30'000};
// About 140 bytes a second over the idle time: far below any line a person can use, far above
// a service that keeps a connection alive a byte at a time.
std::atomic<qint64> s_minMovedBytes{4096};
// Far above any real answer (a long chat list or history page is a few megabytes).
std::atomic<qint64> s_maxAnswerBytes{qint64(32) << 20};

constexpr auto kStreamed = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
constexpr auto kTimeLimitMs = QNetworkRequest::Attribute(QNetworkRequest::User + 2);
constexpr char kEndedBy[] = "zvEndedBy";

enum class Ended
{
    idle = 1,
    timeLimit,
    tooLarge,
    slow
};

void end(QNetworkReply *reply, Ended why)
{
    if (reply->property(kEndedBy).isValid() || reply->isFinished())
        return;
    reply->setProperty(kEndedBy, int(why));
    // From the event loop: a reader resumed by the abort must not delete the reply inside one
    // of its own signals.
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void boundAnswer(QNetworkReply *reply)
{
    const qint64 bound = s_maxAnswerBytes;
    // Watched as it comes rather than through a read buffer of the bound's size: a reply with a
    // read buffer takes its answer piece by piece through this thread, and a long chat list
    // then waits for this thread's turns. An answer that passes the bound is ended at the piece
    // that passed it.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, bound] {
        bool ok = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && announced > bound)
            end(reply, Ended::tooLarge);
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, bound] {
        if (reply->bytesAvailable() > bound)
            end(reply, Ended::tooLarge);
    });
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0);
}

void limitTime(QNetworkReply *reply, qint64 limitMs)
{
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, limit, &QTimer::stop);
    QObject::connect(limit, &QTimer::timeout, reply, [reply] { end(reply, Ended::timeLimit); });
    limit->start(std::chrono::milliseconds(limitMs));
}

// The window starts again once minMovedBytes() have moved since it began, or when the head
// comes; a window that runs out first ends the request.
void watchIdle(QNetworkReply *reply)
{
    struct Window
    {
        qint64 down = 0; // the last progress reported each way
        qint64 up = 0;
        qint64 moved = 0;   // every byte reported moving, counted once
        qint64 atStart = 0; // moved when the window began
    };
    auto window = std::make_shared<Window>();
    auto *idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(std::chrono::milliseconds(s_idleMs.load()));
    const qint64 enough = std::max<qint64>(1, s_minMovedBytes.load());
    const auto restart = [idle, window] {
        if (!idle->isActive())
            return;
        window->atStart = window->moved;
        idle->start();
    };
    // A count that goes back is a body sent again from its start (the library does that on a new
    // connection when a kept-alive one had closed): its bytes move as much as the first ones did.
    const auto progress = [window, enough, restart](qint64 Window::*last, qint64 now) {
        const qint64 before = std::exchange(window.get()->*last, now);
        window->moved += now >= before ? now - before : now;
        if (window->moved - window->atStart >= enough)
            restart();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, idle,
                     [progress](qint64 received, qint64) { progress(&Window::down, received); });
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle,
                     [progress](qint64 sent, qint64) { progress(&Window::up, sent); });
    QObject::connect(reply, &QNetworkReply::finished, idle, &QTimer::stop);
    QObject::connect(idle, &QTimer::timeout, reply, [reply, window] {
        end(reply, window->moved > window->atStart ? Ended::slow : Ended::idle);
    });
    idle->start();
}

} // namespace

RestNetworkAccess::RestNetworkAccess(QObject *parent) : QNetworkAccessManager(parent) {}

RestNetworkAccess *RestNetworkAccess::shared()
{
    static QPointer<RestNetworkAccess> manager;
    if (!manager)
        manager = new RestNetworkAccess(QCoreApplication::instance());
    return manager;
}

void RestNetworkAccess::preconnect(const QUrl &baseUrl)
{
    const quint16 port = quint16(baseUrl.port(baseUrl.scheme() == u"https"_s ? 443 : 80));
    // The manager starts a request on its next turn of the event loop; the reply it makes for the
    // connection is caught in createRequest and started here instead.
    m_preconnect = nullptr;
    if (baseUrl.scheme() == u"https"_s) {
        // The protocols a request offers by default: a connection opened with fewer is not the
        // one such a request looks for, and it would open another.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
        connectToHostEncrypted(baseUrl.host(), port, tls);
    } else if (baseUrl.scheme() == u"http"_s) {
        connectToHost(baseUrl.host(), port);
    }
    if (m_preconnect)
        QCoreApplication::sendPostedEvents(m_preconnect, QEvent::MetaCall);
    m_preconnect = nullptr;
}

std::chrono::milliseconds RestNetworkAccess::idleTimeout()
{
    return std::chrono::milliseconds(s_idleMs.load());
}

void RestNetworkAccess::setIdleTimeout(std::chrono::milliseconds timeout)
{
    s_idleMs = timeout.count();
}

qint64 RestNetworkAccess::minMovedBytes()
{
    return s_minMovedBytes;
}

void RestNetworkAccess::setMinMovedBytes(qint64 bytes)
{
    s_minMovedBytes = bytes;
}

qint64 RestNetworkAccess::maxAnswerBytes()
{
    return s_maxAnswerBytes;
}

void RestNetworkAccess::setMaxAnswerBytes(qint64 bytes)
{
    s_maxAnswerBytes = bytes;
}

QNetworkRequest RestNetworkAccess::streamed(QNetworkRequest request)
{
    request.setAttribute(kStreamed, true);
    return request;
}

QNetworkRequest RestNetworkAccess::withTimeLimit(QNetworkRequest request, std::chrono::milliseconds limit)
{
    request.setAttribute(kTimeLimitMs, qint64(limit.count()));
    return request;
}

NetworkError RestNetworkAccess::idleError()
{
    return NetworkError(u"Сервер не отвечает: за "_s % seconds(s_idleMs) % u" с не пришло ни байта"_s,
                        QNetworkReply::TimeoutError);
}

NetworkError RestNetworkAccess::slowError()
{
    return NetworkError(u"Сервер отвечает слишком медленно: за "_s % seconds(s_idleMs) % u" с пришло меньше "_s %
                            QString::number(s_minMovedBytes) % u" байт"_s,
                        QNetworkReply::TimeoutError);
}

std::optional<NetworkError> RestNetworkAccess::failureOf(const QNetworkReply *reply)
{
    switch (Ended(reply->property(kEndedBy).toInt())) {
    case Ended::idle:
        return idleError();
    case Ended::slow:
        return slowError();
    case Ended::timeLimit:
        return NetworkError(u"Сервер не ответил за "_s %
                                seconds(reply->request().attribute(kTimeLimitMs).toLongLong()) % u" с"_s,
                            QNetworkReply::TimeoutError);
    case Ended::tooLarge:
        return NetworkError(u"Ответ сервера больше "_s % QString::number(s_maxAnswerBytes) %
                                u" байт и не принят"_s,
                            QNetworkReply::UnknownContentError);
    }
    return std::nullopt;
}

QCoro::Task<RestNetworkAccess::Answer> RestNetworkAccess::wholeAnswer(QNetworkReply *pending)
{
    QPointer<QNetworkReply> reply(pending);
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply)
        throw NetworkError(u"Operation canceled"_s, QNetworkReply::OperationCanceledError);
    if (std::optional<NetworkError> failure = failureOf(reply))
        throw *failure;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkError(reply->errorString(), reply->error());
    co_return Answer{status.toInt(), reply->readAll(), reply->rawHeader("Content-Type"), reply->error(),
                     reply->errorString()};
}

QNetworkReply *RestNetworkAccess::createRequest(Operation op, const QNetworkRequest &request,
                                                QIODevice *outgoingData)
{
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    if (request.url().scheme().startsWith(u"preconnect-"_s)) {
        m_preconnect = reply;
        return reply;
    }
    if (!request.attribute(kStreamed).toBool())
        boundAnswer(reply);
    if (const QVariant limit = request.attribute(kTimeLimitMs); limit.isValid())
        limitTime(reply, limit.toLongLong());
    else
        watchIdle(reply);
    return reply;
}

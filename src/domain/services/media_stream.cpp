#include "domain/services/media_stream.h"

#include "domain/services/rest_network_access.h"

#include "core/app_error.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSslSocket>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <deque>

using namespace Qt::StringLiterals;

namespace {

// How often a blocked read looks at the abort flag and the idle limit.
constexpr int sliceMs = 50;
// One read from the connection, and so one sink call, takes at most this much.
constexpr qint64 readPiece = 1 << 20;
// A body read here waits at most this much before the connection is left unread.
constexpr qint64 queueBound = qint64(4) << 20;
// A head (or a chunk's size line) larger than this is refused; a peer's long file name makes a
// head of hundreds of kilobytes.
constexpr qsizetype maxHeadBytes = qsizetype(8) << 20;
constexpr int maxRedirects = 5;

using Headers = QList<QPair<QByteArray, QByteArray>>;

QNetworkReply::NetworkError networkErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QString sinkRefused()
{
    return u"Приёмник данных отказал"_s;
}

QByteArray headerOf(const Headers &headers, const QByteArray &name)
{
    QByteArray value;
    for (const auto &[key, v] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!value.isEmpty())
            value += ", ";
        value += v;
    }
    return value;
}

} // namespace

struct MediaStream::Shared
{
    QMutex mutex;
    QWaitCondition roomFreed;
    std::deque<QByteArray> queue;
    qint64 queued = 0;
    qint64 received = 0;
    Sink sink;
    bool sinkFailed = false;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> readyPosted = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QThread *thread = nullptr;
    bool ended = false; // the reading thread delivers nothing more

    // Hands what waits in the queue to the sink; the lock is held.
    bool drainLocked()
    {
        while (!queue.empty()) {
            const QByteArray first = std::move(queue.front());
            queue.pop_front();
            queued -= first.size();
            if (!sink(first.constData(), first.size())) {
                sinkFailed = true;
                return false;
            }
        }
        return true;
    }
};

namespace {

// The connection's side of a stream: everything here runs on the stream's own thread.
class Reader
{
public:
    Reader(std::shared_ptr<MediaStream::Shared> shared, std::function<void(int, Headers)> onHead,
           std::function<void()> onReady)
        : m_s(std::move(shared)), m_onHead(std::move(onHead)), m_onReady(std::move(onReady))
    {
        m_idleMs = RestNetworkAccess::idleTimeout().count();
    }

    void run(QUrl url, const Headers &requestHeaders)
    {
        for (int hop = 0;; ++hop) {
            const int status = exchange(url, requestHeaders);
            if (status < 0)
                return;
            if (status == 0)
                return; // the body was read, or failed after the head
            // A redirect to the same origin: again, on a new connection.
            const QUrl next = url.resolved(QUrl::fromEncoded(m_location));
            if (hop >= maxRedirects || next.scheme() != url.scheme() || next.host() != url.host() ||
                next.port() != url.port()) {
                m_onHead(status, m_head);
                return;
            }
            url = next;
        }
    }

    bool fail(QNetworkReply::NetworkError error, const QString &text)
    {
        QMutexLocker lock(&m_s->mutex);
        return failLocked(error, text);
    }

    bool failLocked(QNetworkReply::NetworkError error, const QString &text)
    {
        if (m_s->error == QNetworkReply::NoError) {
            m_s->error = error;
            m_s->errorString = text;
        }
        return false;
    }

private:
    bool cancelledNow()
    {
        if (m_s->cancelled)
            return !fail(QNetworkReply::OperationCanceledError, u"Operation canceled"_s);
        return false;
    }

    bool idleNow()
    {
        if (m_moved.elapsed() < m_idleMs)
            return false;
        const NetworkError idle = RestNetworkAccess::idleError();
        fail(idle.code(), idle.message());
        return true;
    }

    bool socketFailed()
    {
        return fail(networkErrorOf(m_socket->error()), m_socket->errorString());
    }

    int waitSlice() const { return int(std::clamp<qint64>(m_idleMs - m_moved.elapsed(), 1, sliceMs)); }

    bool connectTo(const QUrl &url)
    {
        m_socket = std::make_unique<QSslSocket>();
        m_socket->setReadBufferSize(0);
        const bool tls = url.scheme() == u"https"_s;
        const QString host = url.host();
        const quint16 port = quint16(url.port(tls ? 443 : 80));
        if (tls)
            m_socket->connectToHostEncrypted(host, port);
        else
            m_socket->connectToHost(host, port);
        while (tls ? !m_socket->isEncrypted() : m_socket->state() != QAbstractSocket::ConnectedState) {
            if (cancelledNow() || idleNow())
                return false;
            if (tls)
                m_socket->waitForEncrypted(waitSlice());
            else
                m_socket->waitForConnected(waitSlice());
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                return socketFailed();
        }
        return true;
    }

    bool send(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        while (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0) {
            if (cancelledNow() || idleNow())
                return false;
            m_socket->waitForBytesWritten(waitSlice());
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return socketFailed();
        }
        m_moved.restart();
        return true;
    }

    // More bytes of the connection into data: their count, 0 once it closed, -1 on failure.
    qint64 readSome(char *data, qint64 maxSize)
    {
        for (;;) {
            if (cancelledNow())
                return -1;
            if (m_socket->bytesAvailable() > 0) {
                const qint64 n = m_socket->read(data, maxSize);
                if (n > 0) {
                    m_moved.restart();
                    return n;
                }
            }
            if (m_socket->state() != QAbstractSocket::ConnectedState) {
                if (m_socket->bytesAvailable() > 0)
                    continue;
                if (m_socket->error() == QAbstractSocket::RemoteHostClosedError ||
                    m_socket->error() == QAbstractSocket::UnknownSocketError)
                    return 0;
                socketFailed();
                return -1;
            }
            if (idleNow())
                return -1;
            m_socket->waitForReadyRead(waitSlice());
        }
    }

    // One body piece to the sink or the queue; false ends the reading.
    bool deliver(const char *data, qint64 size)
    {
        QMutexLocker lock(&m_s->mutex);
        m_s->received += size;
        while (!m_s->sink && m_s->queued >= queueBound && !m_s->cancelled) {
            if (m_moved.elapsed() >= m_idleMs) {
                lock.unlock();
                idleNow();
                return false;
            }
            m_s->roomFreed.wait(&m_s->mutex, sliceMs);
        }
        if (m_s->cancelled) {
            lock.unlock();
            return !cancelledNow();
        }
        if (m_s->sink) {
            if (!m_s->drainLocked() || !m_s->sink(data, size))
                return sinkFailed(lock);
            return true;
        }
        m_s->queue.emplace_back(data, size);
        m_s->queued += size;
        lock.unlock();
        if (!m_s->readyPosted.exchange(true))
            m_onReady();
        return true;
    }

    bool sinkFailed(QMutexLocker<QMutex> &lock)
    {
        m_s->sinkFailed = true;
        lock.unlock();
        return fail(QNetworkReply::UnknownContentError, sinkRefused());
    }

    // One request and its answer. -1: failed before a head was handed on; 0: the answer was
    // handed on; otherwise a redirect status whose head is kept in m_head.
    int exchange(const QUrl &url, const Headers &requestHeaders)
    {
        m_moved.start();
        if (!connectTo(url))
            return -1;
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        if (host.contains(':'))
            host = '[' + host + ']';
        if (url.port() != -1)
            host += ':' + QByteArray::number(url.port());
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto &[name, value] : requestHeaders)
            request += name + ": " + value + "\r\n";
        request += "Connection: close\r\n\r\n";
        if (!send(request))
            return -1;

        QByteArray buffer(readPiece, Qt::Uninitialized);
        QByteArray pending;
        int status = 0;
        for (;;) {
            // The head: an interim 1xx answer is passed over.
            qsizetype end;
            qsizetype from = 0;
            while ((end = pending.indexOf("\r\n\r\n", from)) < 0) {
                from = std::max<qsizetype>(0, pending.size() - 3);
                if (pending.size() > maxHeadBytes)
                    return fail(QNetworkReply::ProtocolFailure, u"Заголовок ответа слишком велик"_s), -1;
                const qint64 n = readSome(buffer.data(), 64 * 1024);
                if (n == 0)
                    return fail(QNetworkReply::RemoteHostClosedError, u"Connection closed"_s), -1;
                if (n < 0)
                    return -1;
                pending.append(buffer.constData(), n);
            }
            const QList<QByteArray> lines = pending.first(end).split('\n');
            pending.remove(0, end + 4);
            const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
            bool ok = false;
            status = statusLine.value(1).toInt(&ok);
            if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
                return fail(QNetworkReply::ProtocolFailure, u"Неверный ответ сервера"_s), -1;
            m_head.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    m_head.append({line.first(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            if (status >= 200 || status == 101)
                break;
        }
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
            !headerOf(m_head, "location").isEmpty()) {
            m_location = headerOf(m_head, "location");
            return status;
        }
        m_onHead(status, m_head);

        enum class Framing { none, length, chunked, untilClose } framing = Framing::untilClose;
        qint64 left = 0;
        if (status == 204 || status == 304) {
            framing = Framing::none;
        } else if (headerOf(m_head, "transfer-encoding").toLower().contains("chunked")) {
            framing = Framing::chunked;
        } else if (const QByteArray length = headerOf(m_head, "content-length"); !length.isEmpty()) {
            bool ok = false;
            left = length.toLongLong(&ok);
            if (!ok || left < 0)
                return fail(QNetworkReply::ProtocolFailure, u"Неверная длина ответа"_s), 0;
            framing = Framing::length;
        }
        switch (framing) {
        case Framing::none:
            return 0;
        case Framing::length:
            return readLength(left, std::move(pending), buffer), 0;
        case Framing::untilClose:
            return readUntilClose(std::move(pending), buffer), 0;
        case Framing::chunked:
            return readChunked(std::move(pending), buffer), 0;
        }
        return 0;
    }

    void readLength(qint64 left, QByteArray pending, QByteArray &buffer)
    {
        if (!pending.isEmpty()) {
            const qint64 n = std::min<qint64>(left, pending.size());
            if (!deliver(pending.constData(), n))
                return;
            left -= n;
        }
        while (left > 0) {
            const qint64 n = readSome(buffer.data(), std::min<qint64>(left, buffer.size()));
            if (n == 0) {
                fail(QNetworkReply::RemoteHostClosedError, u"Connection closed"_s);
                return;
            }
            if (n < 0 || !deliver(buffer.constData(), n))
                return;
            left -= n;
        }
    }

    void readUntilClose(QByteArray pending, QByteArray &buffer)
    {
        if (!pending.isEmpty() && !deliver(pending.constData(), pending.size()))
            return;
        for (;;) {
            const qint64 n = readSome(buffer.data(), buffer.size());
            if (n <= 0 || !deliver(buffer.constData(), n))
                return;
        }
    }

    // Chunked transfer coding: size lines, data, and a trailer ending in an empty line.
    void readChunked(QByteArray pending, QByteArray &buffer)
    {
        auto more = [&]() -> bool {
            const qint64 n = readSome(buffer.data(), buffer.size());
            if (n == 0)
                fail(QNetworkReply::RemoteHostClosedError, u"Connection closed"_s);
            if (n <= 0)
                return false;
            pending.append(buffer.constData(), n);
            return true;
        };
        auto line = [&](QByteArray &out) -> bool {
            qsizetype end;
            while ((end = pending.indexOf("\r\n")) < 0) {
                if (pending.size() > maxHeadBytes) {
                    fail(QNetworkReply::ProtocolFailure, u"Неверный блок ответа"_s);
                    return false;
                }
                if (!more())
                    return false;
            }
            out = pending.first(end);
            pending.remove(0, end + 2);
            return true;
        };
        for (;;) {
            QByteArray sizeLine;
            if (!line(sizeLine))
                return;
            const qsizetype semicolon = sizeLine.indexOf(';');
            bool ok = false;
            qint64 size = (semicolon >= 0 ? sizeLine.first(semicolon) : sizeLine).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(QNetworkReply::ProtocolFailure, u"Неверный блок ответа"_s);
                return;
            }
            if (size == 0) {
                QByteArray trailer;
                do {
                    if (!line(trailer))
                        return;
                } while (!trailer.isEmpty());
                return;
            }
            while (size > 0) {
                if (pending.isEmpty()) {
                    const qint64 n = readSome(buffer.data(), std::min<qint64>(size, buffer.size()));
                    if (n == 0)
                        fail(QNetworkReply::RemoteHostClosedError, u"Connection closed"_s);
                    if (n <= 0 || !deliver(buffer.constData(), n))
                        return;
                    size -= n;
                    continue;
                }
                const qint64 n = std::min<qint64>(size, pending.size());
                if (!deliver(pending.constData(), n))
                    return;
                pending.remove(0, n);
                size -= n;
            }
            QByteArray empty;
            if (!line(empty))
                return;
            if (!empty.isEmpty()) {
                fail(QNetworkReply::ProtocolFailure, u"Неверный блок ответа"_s);
                return;
            }
        }
    }

    std::shared_ptr<MediaStream::Shared> m_s;
    std::function<void(int, Headers)> m_onHead;
    std::function<void()> m_onReady;
    std::unique_ptr<QSslSocket> m_socket;
    QElapsedTimer m_moved;
    qint64 m_idleMs = 30'000;
    Headers m_head;
    QByteArray m_location;
};

} // namespace

MediaStream::MediaStream(const QNetworkRequest &request, QObject *parent)
    : QIODevice(parent), m_shared(std::make_shared<Shared>())
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    Headers headers;
    for (const QByteArray &name : request.rawHeaderList())
        headers.append({name, request.rawHeader(name)});
    const QUrl url = request.url();
    // The thread ends before this object goes (the destructor waits), so its posts find it.
    auto postHead = [this](int status, Headers head) {
        QMetaObject::invokeMethod(
            this, [this, status, head = std::move(head)]() mutable { this->onHead(status, std::move(head)); },
            Qt::QueuedConnection);
    };
    auto postReady = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_shared->readyPosted = false;
                emit readyRead();
            },
            Qt::QueuedConnection);
    };
    m_shared->thread = QThread::create([this, shared = m_shared, url, headers, postHead, postReady] {
        Reader reader(shared, postHead, postReady);
        reader.run(url, headers);
        {
            // A sink set after the last read still gets what waits for it.
            QMutexLocker lock(&shared->mutex);
            if (shared->sink && !shared->drainLocked())
                reader.failLocked(QNetworkReply::UnknownContentError, sinkRefused());
            shared->ended = true;
        }
        QMetaObject::invokeMethod(this, &MediaStream::onFinished, Qt::QueuedConnection);
    });
    m_shared->thread->setObjectName(u"media stream"_s);
    m_shared->thread->start();
}

MediaStream::~MediaStream()
{
    abort();
    m_shared->thread->wait();
    delete m_shared->thread;
}

QByteArray MediaStream::rawHeader(const QByteArray &name) const
{
    return headerOf(m_headers, name);
}

qint64 MediaStream::bytesReceived() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->received;
}

bool MediaStream::sinkFailed() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->sinkFailed;
}

void MediaStream::setSink(Sink sink)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->sink = std::move(sink);
    // Ended already: what it read waits here, and goes to the sink now.
    if (m_shared->ended && m_shared->sink && !m_shared->drainLocked() &&
        m_shared->error == QNetworkReply::NoError) {
        m_shared->error = QNetworkReply::UnknownContentError;
        m_shared->errorString = sinkRefused();
        m_errorSeen = m_shared->error;
        setErrorString(m_shared->errorString);
    }
    m_shared->roomFreed.wakeAll();
}

void MediaStream::abort()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->cancelled = true;
    m_shared->sink = nullptr;
    m_shared->roomFreed.wakeAll();
}

qint64 MediaStream::bytesAvailable() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->queued;
}

qint64 MediaStream::readData(char *data, qint64 maxSize)
{
    QMutexLocker lock(&m_shared->mutex);
    qint64 done = 0;
    while (done < maxSize && !m_shared->queue.empty()) {
        QByteArray &first = m_shared->queue.front();
        const qint64 n = std::min<qint64>(maxSize - done, first.size());
        memcpy(data + done, first.constData(), size_t(n));
        done += n;
        if (n == first.size())
            m_shared->queue.pop_front();
        else
            first.remove(0, n);
    }
    m_shared->queued -= done;
    if (done > 0)
        m_shared->roomFreed.wakeAll();
    return done;
}

qint64 MediaStream::writeData(const char *, qint64)
{
    return -1;
}

void MediaStream::onHead(int status, Headers headers)
{
    m_status = status;
    m_headers = std::move(headers);
    m_headersReceived = true;
    emit headersReady();
}

void MediaStream::onFinished()
{
    {
        QMutexLocker lock(&m_shared->mutex);
        m_errorSeen = m_shared->error;
        if (m_errorSeen != QNetworkReply::NoError)
            setErrorString(m_shared->errorString);
    }
    m_finishedSeen = true;
    emit finished();
}

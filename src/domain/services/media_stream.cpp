#include "domain/services/media_stream.h"

#include "domain/services/rest_network_access.h"

#include "core/app_error.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// How often a blocked read looks at the abort flag and the idle limit.
constexpr int sliceMs = 50;
// One read from the connection, and so one sink call, takes at most this much.
constexpr qint64 readPiece = 1 << 20;
// A body read here waits at most this much before the connection is left unread.
constexpr qint64 queueBound = qint64(12) << 20;
// A head (or a chunk's size line) larger than this is refused; a peer's long file name makes a
// head of hundreds of kilobytes.
constexpr qsizetype maxHeadBytes = qsizetype(8) << 20;
constexpr int maxRedirects = 5;
// With a sink, the reading runs at most this far ahead of the sink's thread: enough to keep both
// busy, little enough to stay in the cache.
constexpr qint64 sinkQueueBound = qint64(4) << 20;
// Enough for the pieces in the queue at its bound and the one the sink holds.
constexpr size_t maxSparePieces = size_t(queueBound / readPiece) + 2;

using Headers = QList<QPair<QByteArray, QByteArray>>;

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

// The TLS context every stream shares: loading the system's CA file into a fresh one costs more
// than decrypting tens of megabytes. Built again when the default configuration's CAs change (a
// test adds its own).
class TlsContext
{
public:
    // A reference of the caller's, or null.
    static SSL_CTX *acquire()
    {
        static TlsContext shared;
        const QList<QSslCertificate> cas = QSslConfiguration::defaultConfiguration().caCertificates();
        QMutexLocker lock(&shared.m_mutex);
        if (!shared.m_ctx || cas != shared.m_cas) {
            SSL_CTX *fresh = build(cas);
            if (!fresh)
                return nullptr;
            if (shared.m_ctx)
                SSL_CTX_free(shared.m_ctx);
            shared.m_ctx = fresh;
            shared.m_cas = cas;
        }
        SSL_CTX_up_ref(shared.m_ctx);
        return shared.m_ctx;
    }

private:
    ~TlsContext()
    {
        if (m_ctx)
            SSL_CTX_free(m_ctx);
    }

    // The CAs of the default TLS configuration (those a test or SSL_CERT_FILE added among them)
    // and the system's.
    static SSL_CTX *build(const QList<QSslCertificate> &cas)
    {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx)
            return nullptr;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // Its read buffer stays at the default: OpenSSL moves what is left in it to its front on
        // every read, and a larger buffer then copies the body several times over.
        SSL_CTX_set_read_ahead(ctx, 1);
        SSL_CTX_set_default_verify_paths(ctx);
        X509_STORE *store = SSL_CTX_get_cert_store(ctx);
        for (const QSslCertificate &ca : cas) {
            const QByteArray der = ca.toDer();
            const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
            if (X509 *x = d2i_X509(nullptr, &p, long(der.size()))) {
                X509_STORE_add_cert(store, x);
                X509_free(x);
            }
        }
        ERR_clear_error();
        return ctx;
    }

    QMutex m_mutex;
    SSL_CTX *m_ctx = nullptr;
    QList<QSslCertificate> m_cas;
};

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
    MediaStream *owner = nullptr;
    QWaitCondition sinkIdle;
    bool ended = false;    // the reading thread delivers nothing more
    bool sinkBusy = false; // a sink call runs now
    // Pieces the sink has taken, for the reading thread to fill again: no fresh allocation per
    // piece, and a buffer that is still in the cache.
    std::vector<QByteArray> spare;

    void postFinished() { QMetaObject::invokeMethod(owner, "onFinished", Qt::QueuedConnection); }

    QWaitCondition pieceQueued;
    // Takes the queued pieces to the sink while the reading thread reads on: the body is read,
    // and decrypted and written, at the same time. Pieces cross in blocks of up to readPiece,
    // so the hand-over costs a wake-up per megabyte at most.
    QThread *sinkThread = nullptr;

    // The sink's thread: hands the queued pieces to the sink, in order, the lock released for
    // each call, until the reading ended and the queue is empty, the download was stopped or the
    // sink refused.
    void runSink()
    {
        QMutexLocker lock(&mutex);
        for (;;) {
            while (queue.empty() && !ended && !cancelled)
                pieceQueued.wait(&mutex);
            if (queue.empty() || cancelled)
                break;
            QByteArray piece = std::move(queue.front());
            queue.pop_front();
            queued -= piece.size();
            roomFreed.wakeAll();
            const Sink take = sink;
            sinkBusy = true;
            lock.unlock();
            const bool ok = take && take(piece.constData(), piece.size());
            lock.relock();
            sinkBusy = false;
            sinkIdle.wakeAll();
            if (spare.size() < maxSparePieces)
                spare.push_back(std::move(piece));
            if (!ok && !cancelled) {
                sinkFailed = true;
                if (error == QNetworkReply::NoError) {
                    error = QNetworkReply::UnknownContentError;
                    errorString = sinkRefused();
                }
                cancelled = true;
            }
        }
        // The reading thread waits for this before it tells the download ended.
        sinkDone = true;
        sinkIdle.wakeAll();
        roomFreed.wakeAll();
    }

    bool sinkDone = false; // the sink's thread takes no more pieces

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
    ~Reader() { closeConnection(); }

    Reader(std::shared_ptr<MediaStream::Shared> shared, std::function<void(int, Headers)> onHead,
           std::function<void()> onReady)
        : m_s(std::move(shared)), m_onHead(std::move(onHead)), m_onReady(std::move(onReady))
    {
        m_idleMs = RestNetworkAccess::idleTimeout().count();
        m_enoughBytes = std::max<qint64>(1, RestNetworkAccess::minMovedBytes());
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

    // The idle window begins again once enough bytes came in it, or a step of the exchange (the
    // handshake, the request, the head) is through; as for every other request to the service.
    void restartWindow()
    {
        m_moved.restart();
        m_windowBytes = 0;
    }

    void moved(qint64 bytes)
    {
        m_windowBytes += bytes;
        if (m_windowBytes >= m_enoughBytes)
            restartWindow();
    }

    bool idleNow()
    {
        if (m_moved.elapsed() < m_idleMs)
            return false;
        const NetworkError idle =
            m_windowBytes > 0 ? RestNetworkAccess::slowError() : RestNetworkAccess::idleError();
        fail(idle.code(), idle.message());
        return true;
    }

    int waitSlice() const { return int(std::clamp<qint64>(m_idleMs - m_moved.elapsed(), 1, sliceMs)); }

    // Waits until the socket can be read (or written) for at most one slice; false when the
    // download was stopped or went idle.
    bool waitFor(short events)
    {
        if (cancelledNow() || idleNow())
            return false;
        pollfd p{m_fd, events, 0};
        // Readiness alone is not progress: a peer that trickles a byte at a time is always ready.
        ::poll(&p, 1, waitSlice());
        return true;
    }

    QString tlsErrorText()
    {
        QString text;
        if (m_ssl) {
            const long verify = SSL_get_verify_result(m_ssl);
            if (verify != X509_V_OK)
                text = QString::fromUtf8(X509_verify_cert_error_string(verify));
        }
        for (unsigned long e; (e = ERR_get_error()) != 0;) {
            char line[256];
            ERR_error_string_n(e, line, sizeof line);
            if (text.isEmpty())
                text = QString::fromUtf8(line);
        }
        return u"SSL handshake failed: "_s + (text.isEmpty() ? u"the connection closed"_s : text);
    }

    void closeConnection()
    {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_ctx)
            SSL_CTX_free(m_ctx);
        if (m_fd >= 0)
            ::close(m_fd);
        m_ssl = nullptr;
        m_ctx = nullptr;
        m_fd = -1;
    }

    bool connectTcp(const QString &host, quint16 port)
    {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *found = nullptr;
        const QByteArray name = host.toUtf8();
        if (::getaddrinfo(name.constData(), QByteArray::number(port).constData(), &hints, &found) != 0 || !found)
            return fail(QNetworkReply::HostNotFoundError, u"Host "_s + host + u" not found"_s);
        int lastError = ECONNREFUSED;
        for (addrinfo *a = found; a; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0)
                continue;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                lastError = errno;
                ::close(fd);
                continue;
            }
            m_fd = fd;
            for (;;) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 0) > 0)
                    break;
                if (!waitFor(POLLOUT)) {
                    ::freeaddrinfo(found);
                    return false;
                }
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                ::freeaddrinfo(found);
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                return true;
            }
            lastError = error;
            ::close(fd);
            m_fd = -1;
        }
        ::freeaddrinfo(found);
        if (lastError == ECONNREFUSED)
            return fail(QNetworkReply::ConnectionRefusedError, u"Connection refused"_s);
        return fail(QNetworkReply::UnknownNetworkError, QString::fromLocal8Bit(strerror(lastError)));
    }

    // TLS with the shared context's CAs, and the host's name or address checked.
    bool startTls(const QString &host)
    {
        m_ctx = TlsContext::acquire();
        if (!m_ctx)
            return fail(QNetworkReply::SslHandshakeFailedError, tlsErrorText());
        m_ssl = SSL_new(m_ctx);
        if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1)
            return fail(QNetworkReply::SslHandshakeFailedError, tlsErrorText());
        const QByteArray name = host.toUtf8();
        if (QHostAddress(host).isNull()) {
            SSL_set_tlsext_host_name(m_ssl, name.constData());
            SSL_set1_host(m_ssl, name.constData());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.constData());
        }
        for (;;) {
            const int r = SSL_connect(m_ssl);
            if (r == 1) {
                restartWindow();
                return true;
            }
            const int e = SSL_get_error(m_ssl, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                    return false;
                continue;
            }
            return fail(QNetworkReply::SslHandshakeFailedError, tlsErrorText());
        }
    }

    bool connectTo(const QUrl &url)
    {
        closeConnection();
        const bool tls = url.scheme() == u"https"_s;
        const QString host = url.host();
        if (!connectTcp(host, quint16(url.port(tls ? 443 : 80))))
            return false;
        return !tls || startTls(host);
    }

    bool send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const int want = int(std::min<qsizetype>(bytes.size() - done, 1 << 20));
            if (m_ssl) {
                const int n = SSL_write(m_ssl, bytes.constData() + done, want);
                if (n > 0) {
                    done += n;
                    continue;
                }
                const int e = SSL_get_error(m_ssl, n);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                    return fail(QNetworkReply::RemoteHostClosedError, u"The remote host closed the connection"_s);
                if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                    return false;
            } else {
                const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(want), MSG_NOSIGNAL);
                if (n > 0) {
                    done += n;
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return fail(QNetworkReply::RemoteHostClosedError, u"The remote host closed the connection"_s);
                if (!waitFor(POLLOUT))
                    return false;
            }
        }
        restartWindow();
        return true;
    }

    // What arrives without waiting once something has: as much as fits, so that a piece is large.
    // Its count, 0 once the connection closed, -1 on failure.
    qint64 readSome(char *data, qint64 maxSize)
    {
        qint64 got = 0;
        for (;;) {
            if (cancelledNow())
                return -1;
            const int want = int(std::min<qint64>(maxSize - got, 1 << 30));
            int n;
            int e = 0;
            if (m_ssl) {
                n = SSL_read(m_ssl, data + got, want);
                if (n <= 0)
                    e = SSL_get_error(m_ssl, n);
            } else {
                const ssize_t r = ::recv(m_fd, data + got, size_t(want), 0);
                n = int(r);
                if (r < 0)
                    e = (errno == EAGAIN || errno == EINTR) ? SSL_ERROR_WANT_READ : SSL_ERROR_SYSCALL;
                else if (r == 0)
                    e = SSL_ERROR_ZERO_RETURN;
            }
            if (n > 0) {
                got += n;
                moved(n);
                if (got < maxSize)
                    continue;
                return got;
            }
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (got > 0)
                    return got;
                if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                    return -1;
                continue;
            }
            if (got > 0)
                return got;
            // A close, with or without the TLS goodbye: the framing tells whether all came.
            if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) ||
                ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return 0;
            }
            fail(QNetworkReply::RemoteHostClosedError, tlsErrorText());
            return -1;
        }
    }

    // One body piece to the sink or the queue; false ends the reading.
    bool deliver(const char *data, qint64 size) { return deliver(QByteArray(data, size)); }

    // The first `size` bytes of piece, which goes to the queue whole; piece is then an empty
    // buffer of readPiece bytes again, one the sink has finished with where there is one.
    bool deliverPiece(QByteArray &piece, qint64 size)
    {
        piece.resize(size);
        QByteArray next;
        {
            QMutexLocker lock(&m_s->mutex);
            if (!m_s->spare.empty()) {
                next = std::move(m_s->spare.back());
                m_s->spare.pop_back();
            }
        }
        const bool ok = deliver(std::exchange(piece, std::move(next)));
        piece.resize(readPiece);
        return ok;
    }

    bool deliver(QByteArray piece)
    {
        const qint64 size = piece.size();
        QMutexLocker lock(&m_s->mutex);
        m_s->received += size;
        while (m_s->queued >= queueBound && !m_s->cancelled && !m_s->sink) {
            // A reader here that takes nothing is as good as a silent service.
            if (m_moved.elapsed() >= m_idleMs) {
                lock.unlock();
                const NetworkError idle = RestNetworkAccess::idleError();
                fail(idle.code(), idle.message());
                return false;
            }
            m_s->roomFreed.wait(&m_s->mutex, sliceMs);
        }
        // The sink's thread is behind: its own pace, not the service's, so no idle limit here.
        while (m_s->sink && m_s->queued >= sinkQueueBound && !m_s->cancelled && !m_s->sinkDone)
            m_s->roomFreed.wait(&m_s->mutex);
        if (m_s->cancelled) {
            lock.unlock();
            return !cancelledNow();
        }
        m_s->queue.push_back(std::move(piece));
        m_s->queued += size;
        if (m_s->sink) {
            m_s->pieceQueued.wakeOne();
            return true;
        }
        lock.unlock();
        if (!m_s->readyPosted.exchange(true))
            m_onReady();
        return true;
    }

    // One request and its answer. -1: failed before a head was handed on; 0: the answer was
    // handed on; otherwise a redirect status whose head is kept in m_head.
    int exchange(const QUrl &url, const Headers &requestHeaders)
    {
        m_moved.start();
        m_windowBytes = 0;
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
            restartWindow();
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
            if (n < 0 || !deliverPiece(buffer, n))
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
            if (n <= 0 || !deliverPiece(buffer, n))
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
    int m_fd = -1;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    QElapsedTimer m_moved;
    qint64 m_idleMs = 30'000;
    qint64 m_enoughBytes = 4096;
    qint64 m_windowBytes = 0; // body and head bytes read since m_moved began
    Headers m_head;
    QByteArray m_location;
};

} // namespace

MediaStream::MediaStream(const QNetworkRequest &request, QObject *parent)
    : QIODevice(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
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
        QThread *sinkThread = nullptr;
        {
            QMutexLocker lock(&shared->mutex);
            shared->ended = true;
            shared->pieceQueued.wakeAll();
            sinkThread = shared->sinkThread;
        }
        // What was read goes to the sink before the end is told.
        if (sinkThread)
            sinkThread->wait();
        QMutexLocker lock(&shared->mutex);
        shared->postFinished();
    });
    m_shared->thread->setObjectName(u"media stream"_s);
    m_shared->thread->start();
}

MediaStream::~MediaStream()
{
    abort();
    m_shared->thread->wait();
    delete m_shared->thread;
    // Ended before the reading thread did, which waited for it.
    delete m_shared->sinkThread;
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
    // Never null; said so that the compiler, seeing no null path, warns of none.
    if (!m_shared)
        return;
    Shared &shared = *m_shared;
    QMutexLocker lock(&shared.mutex);
    if (shared.sink || shared.cancelled.load())
        return;
    shared.sink = std::move(sink);
    if (shared.ended) {
        // Ended already: what it read waits here, and goes to the sink now.
        if (!shared.drainLocked() && shared.error == QNetworkReply::NoError) {
            shared.error = QNetworkReply::UnknownContentError;
            shared.errorString = sinkRefused();
            m_errorSeen = shared.error;
            setErrorString(shared.errorString);
        }
        return;
    }
    // The sink's thread takes it from here, also what waits in the queue; the reading thread
    // joins it once the reading ended.
    shared.sinkThread = QThread::create([s = m_shared] { s->runSink(); });
    shared.sinkThread->setObjectName(u"media sink"_s);
    shared.sinkThread->start();
    shared.roomFreed.wakeAll();
}

void MediaStream::abort()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->cancelled = true;
    m_shared->roomFreed.wakeAll();
    m_shared->pieceQueued.wakeAll();
    // A piece the sink is taking now is its last.
    while (m_shared->sinkBusy)
        m_shared->sinkIdle.wait(&m_shared->mutex);
    m_shared->sink = nullptr;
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

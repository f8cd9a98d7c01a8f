/*
 * Serves HTTP/1.1 over TLS on the loopback address. HttpFront turns each connection it accepts
 * into an HttpConnection child, which peeks at the request head, reads a Content-Length body up to
 * a cap, and passes the request to the front's handler. The handler answers through a callback.
 * The response goes out whole, in timed pieces, or paced by the socket draining, and then the next
 * request on a kept-alive connection is read. An upgrade GET, unless refused, goes to the
 * WebSocket server still unread. The busy, closing and streaming flags allow only one request per
 * connection at a time.
 */
#include "http_front.h"

#include <QSslSocket>
#include <QWebSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace devservice {

HttpFront::HttpFront(QObject *parent)
    : QObject(parent)
    , m_webSockets(u"zanthorvale-devservice"_s, QWebSocketServer::NonSecureMode)
{
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpFront::acceptPending);
    // A client that opens TLS and never finishes the handshake must not hold a slot for long.
    m_server.setHandshakeTimeout(10000);
}

bool HttpFront::listen(quint16 port, const QSslConfiguration &tls)
{
    // The TLS configuration must be set before listening so that every accepted socket starts its
    // handshake with it.
    m_server.setSslConfiguration(tls);
    if (!m_server.listen(QHostAddress::LocalHost, port))
        return false;
    // The actual port is kept so that a listen on port 0 can be resumed on the same system-chosen
    // port.
    m_port = m_server.serverPort();
    return true;
}

void HttpFront::close()
{
    // Connections are children of the front, and upgraded ones have already left through handOver,
    // so this aborts only plain HTTP connections.
    m_server.close();
    // A service that is down answers nothing, also on connections a client kept alive.
    for (HttpConnection *connection : findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly))
        connection->abort();
}

bool HttpFront::resume()
{
    return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, m_port);
}

bool HttpFront::isListening() const
{
    return m_server.isListening();
}

quint16 HttpFront::port() const
{
    return m_port;
}

QString HttpFront::errorString() const
{
    return m_server.errorString();
}

void HttpFront::acceptPending()
{
    while (m_server.hasPendingConnections()) {
        // A connection that is not a QSslSocket is skipped and is not counted in m_accepted.
        auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection());
        if (!socket)
            continue;
        ++m_accepted;
        // Small frames pushed right after a handshake must not wait for Nagle's timer.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The front owns the connection as its parent, so close() can find it among its direct
        // children.
        new HttpConnection(this, socket);
    }
}

HttpConnection::HttpConnection(HttpFront *front, QSslSocket *socket)
    : QObject(front)
    , m_front(front)
    , m_socket(socket)
{
    connect(socket, &QIODevice::readyRead, this, &HttpConnection::onReadyRead);
    // Once the peer is gone, the socket and this object are both deleted later. The guard covers
    // the case where m_socket has already been released.
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        if (m_socket)
            m_socket->deleteLater();
        deleteLater();
    });
    // Plain bytes taken into TLS records report bytesWritten, those records leaving for the
    // network encryptedBytesWritten: a paced body goes on with either.
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this] {
        if (m_streaming && m_paced)
            writeNextChunk();
    });
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        if (m_streaming && m_paced)
            return writeNextChunk();
        // The connection is closed only after both the plain and the encrypted buffers are empty,
        // so the last bytes of a Connection: close response are not cut off.
        if (m_closing && m_socket && m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0)
            m_socket->disconnectFromHost();
    });
    // Bytes that arrived during the TLS handshake produce no new readyRead, so they are read once
    // the event loop runs.
    if (socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

bool HttpConnection::parseHead(HttpRequest *request, qsizetype *headLength, QByteArray *error)
{
    // Peek rather than read: an upgrade request must reach the WebSocket server unread.
    const QByteArray peeked = m_socket->peek(HttpFront::kMaxHeaderBytes + 4);
    // Returns false with no error while the blank line has not arrived yet. For example, a 40 KiB
    // head with no blank line is larger than the 32 KiB limit and is reported as 431.
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
        if (peeked.size() > HttpFront::kMaxHeaderBytes)
            *error = "431";
        return false;
    }
    *headLength = end + 4;
    // Splitting on the newline and then trimming also removes the carriage return at the end of
    // each line.
    const QList<QByteArray> lines = peeked.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        *error = "400";
        return true;
    }
    request->method = requestLine[0];
    request->target = requestLine[1];
    if (!parseTarget(request->target, &request->path, &request->segments, &request->query)) {
        *error = "400";
        return true;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A header line without a name before its colon makes the whole request a 400.
        if (colon <= 0) {
            *error = "400";
            return true;
        }
        request->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    request->peer = m_socket->peerAddress();
    // HTTP/1.0, or a Connection: close header, ends the connection after this response. Any other
    // version keeps it open.
    m_keepAlive = !(requestLine[2] == "HTTP/1.0" || request->header("Connection").toLower() == "close");
    return true;
}

void HttpConnection::onReadyRead()
{
    // Reading stops while a response is being prepared or streamed, so pipelined requests wait in
    // the socket until finishResponse or the reply callback comes back here.
    while (m_socket && !m_busy && !m_closing && !m_streaming) {
        if (!m_pending) {
            HttpRequest request;
            qsizetype headLength = 0;
            QByteArray error;
            const bool complete = parseHead(&request, &headLength, &error);
            // An oversized head is never consumed from the socket. The 431 response closes the
            // connection instead.
            if (error == "431")
                return fail(431, u"Заголовки запроса слишком велики"_s);
            if (!complete)
                return;
            if (!error.isEmpty()) {
                // The bad head is consumed before the 400 goes out, and the connection then
                // closes.
                m_socket->read(headLength);
                return fail(400, u"Неверный HTTP-запрос"_s);
            }
            if (request.method == "GET" && request.header("Upgrade").toLower().contains("websocket")) {
                if (m_front->m_upgradeCheck) {
                    // A refusal consumes the head. A refusal with kNoAnswer leaves the connection
                    // busy and silent until the peer leaves. Any other refusal is answered and the
                    // connection is closed.
                    if (auto refusal = m_front->m_upgradeCheck(request)) {
                        m_socket->read(headLength);
                        if (refusal->status == HttpResponse::kNoAnswer) {
                            m_busy = true; // nothing more is read or answered on it
                            return;
                        }
                        return respond(*refusal, true);
                    }
                }
                return handOver();
            }
            m_socket->read(headLength);
            if (request.hasHeader("Transfer-Encoding"))
                return fail(411, u"Нужен заголовок Content-Length"_s);
            m_bodyLength = 0;
            if (request.hasHeader("Content-Length")) {
                bool ok = false;
                // A value such as "abc" or "-1" fails here and gets a 400 before any of the body
                // is read.
                m_bodyLength = request.header("Content-Length").toLongLong(&ok);
                if (!ok || m_bodyLength < 0)
                    return fail(400, u"Неверный Content-Length"_s);
            }
            // Without a limit callback the cap is 1 << 20, that is 1048576 bytes, so a body of
            // 1048577 bytes gets a 413.
            const qint64 limit = m_front->m_bodyLimit ? m_front->m_bodyLimit(request) : 1 << 20;
            if (m_bodyLength > limit)
                return fail(413, u"Тело запроса слишком велико"_s);
            m_headOnly = request.method == "HEAD";
            request.body.reserve(m_bodyLength);
            m_pending = std::move(request);
        }
        // The body may arrive over several readyRead calls. Each call takes only the bytes still
        // missing, so the next request's bytes stay in the socket.
        const qint64 missing = m_bodyLength - m_pending->body.size();
        if (missing > 0) {
            m_pending->body += m_socket->read(missing);
            if (m_pending->body.size() < m_bodyLength)
                return;
        }
        HttpRequest request = std::move(*m_pending);
        m_pending.reset();
        m_busy = true;
        // The handler may reply later, after the peer has gone and this object has been deleted.
        // The QPointer turns such a late reply into a no-op.
        QPointer<HttpConnection> self(this);
        m_front->m_handler(request, [self](HttpResponse response) {
            if (!self)
                return;
            self->m_busy = false;
            self->respond(response, !self->m_keepAlive);
            // A request that was already buffered behind this one gets no new readyRead, so the
            // loop is queued to start again.
            if (!self->m_closing && !self->m_streaming)
                QTimer::singleShot(0, self, &HttpConnection::onReadyRead);
        });
    }
}

void HttpConnection::respond(const HttpResponse &response, bool close)
{
    if (!m_socket)
        return;
    // Without a length the body ends with the connection.
    close = close || !response.sendContentLength;
    // Any status missing from reasonPhrase is sent with the phrase "Status".
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // For HEAD the Content-Length is still that of the full body, even though the body itself is
    // not sent.
    if (response.sendContentLength)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    m_closing = close;
    // A large body goes out as the socket drains: written at once, it would sit in the socket's
    // buffers in full, plain and encrypted, beside the stored copy.
    const bool paced = response.chunkBytes <= 0 && response.body.size() > HttpFront::kPacedPieceBytes;
    if (!m_headOnly && (response.chunkBytes > 0 || paced) && !response.body.isEmpty()) {
        m_socket->write(out);
        m_streamBody = response.body;
        m_streamPos = 0;
        m_chunkBytes = paced ? HttpFront::kPacedPieceBytes : response.chunkBytes;
        m_chunkIntervalMs = std::max(0, response.chunkIntervalMs);
        m_paced = paced;
        m_streaming = true;
        // m_closing stays false during the stream so the bytesWritten handler does not disconnect
        // halfway through the body. The wanted close is carried in m_keepAlive instead.
        m_closing = false; // while streaming; finishResponse closes
        m_keepAlive = !close;
        writeNextChunk();
        return;
    }
    if (!m_headOnly)
        out += response.body;
    m_socket->write(out);
    if (close) {
        m_socket->flush();
        if (m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0)
            m_socket->disconnectFromHost();
    }
}

void HttpConnection::writeNextChunk()
{
    if (!m_socket || !m_streaming)
        return;
    // Paced: at most about two pieces wait in the socket; bytesWritten asks for the next.
    do {
        // Another piece is written only while less than one piece's worth is queued, so with 1 MiB
        // pieces at most about 2 MiB wait in the socket.
        if (m_paced && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() >= m_chunkBytes)
            return;
        const qint64 n = std::min<qint64>(m_chunkBytes, m_streamBody.size() - m_streamPos);
        m_socket->write(m_streamBody.constData() + m_streamPos, n);
        m_streamPos += n;
        if (m_streamPos >= m_streamBody.size())
            return finishResponse();
    } while (m_paced);
    // Timed mode writes one piece per interval. For example, a 250-byte body with 100-byte pieces
    // every 50 ms goes out as 100, 100 and 50 bytes.
    QTimer::singleShot(m_chunkIntervalMs, this, &HttpConnection::writeNextChunk);
}

void HttpConnection::finishResponse()
{
    m_streaming = false;
    m_streamBody.clear();
    if (!m_keepAlive) {
        m_closing = true;
        m_socket->flush();
        if (m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0)
            m_socket->disconnectFromHost();
        return;
    }
    // Reading was paused while the body streamed, so it starts again for the next request on this
    // kept-alive connection.
    QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

QAbstractSocket *HttpFront::transportOf(const QWebSocket *socket)
{
    // Entries whose sockets were destroyed are null and are passed over. The first live transport
    // with the same peer address and port is returned.
    for (const QPointer<QAbstractSocket> &transport : std::as_const(m_transports)) {
        if (transport && transport->peerPort() == socket->peerPort() &&
            transport->peerAddress() == socket->peerAddress())
            return transport;
    }
    return nullptr;
}

void HttpConnection::abort()
{
    if (m_socket)
        m_socket->abort();
}

void HttpConnection::fail(int status, const QString &text)
{
    // An error response always carries its body, even when it answers a HEAD request.
    m_headOnly = false;
    respond(HttpResponse::detail(status, text), true);
}

void HttpConnection::handOver()
{
    QSslSocket *socket = m_socket;
    // Disconnecting every signal to this object stops the disconnected lambda from deleting the
    // socket, which now belongs to the WebSocket server.
    socket->disconnect(this);
    m_socket = nullptr;
    // Null entries come from transports destroyed earlier, and they are pruned on each handover so
    // the list does not keep growing.
    m_front->m_transports.removeAll(nullptr);
    m_front->m_transports.append(socket);
    m_front->m_webSockets.handleConnection(socket);
    // The handshake bytes were only peeked; make sure the WebSocket server looks at them.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, &QIODevice::readyRead, Qt::QueuedConnection);
    deleteLater();
}

} // namespace devservice

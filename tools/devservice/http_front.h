#pragma once

#include "http_message.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QWebSocketServer>

#include <functional>
#include <optional>

class QSslSocket;

namespace devservice {

// A small HTTP/1.1 server on QSslServer: Content-Length bodies with a cap, keep-alive, and
// WebSocket upgrades handed to a QWebSocketServer (TLS is already done by the socket).
class HttpFront : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(HttpResponse)>;
    using Handler = std::function<void(const HttpRequest &, Reply)>;
    // nullopt lets the upgrade through; a response refuses it.
    using UpgradeCheck = std::function<std::optional<HttpResponse>(const HttpRequest &)>;
    using BodyLimit = std::function<qint64(const HttpRequest &)>;

    explicit HttpFront(QObject *parent = nullptr);

    bool listen(quint16 port, const QSslConfiguration &tls);
    void close(); // also drops open HTTP connections; upgraded sockets stay
    bool resume(); // listen again on the same port after close()
    bool isListening() const;
    quint16 port() const;
    QString errorString() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setUpgradeCheck(UpgradeCheck check) { m_upgradeCheck = std::move(check); }
    void setBodyLimit(BodyLimit limit) { m_bodyLimit = std::move(limit); }
    QWebSocketServer *webSocketServer() { return &m_webSockets; }
    // Connections taken since the start, each once its TLS handshake is done.
    int acceptedCount() const { return m_accepted; }
    // The TLS connection under an upgraded socket (found by the client's address and port).
    QAbstractSocket *transportOf(const QWebSocket *socket);

    static constexpr qsizetype kMaxHeaderBytes = 32 * 1024;
    // Bodies larger than this go out a piece of this size at a time, as the socket drains.
    static constexpr qsizetype kPacedPieceBytes = 1024 * 1024;

private:
    friend class HttpConnection;
    void acceptPending();

    QSslServer m_server;
    QWebSocketServer m_webSockets;
    Handler m_handler;
    UpgradeCheck m_upgradeCheck;
    BodyLimit m_bodyLimit;
    quint16 m_port = 0;
    int m_accepted = 0;
    QList<QPointer<QAbstractSocket>> m_transports; // handed to the WebSocket server
};

// One accepted TLS connection until it closes or is upgraded.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(HttpFront *front, QSslSocket *socket);
    void abort();

private:
    void onReadyRead();
    bool parseHead(HttpRequest *request, qsizetype *headLength, QByteArray *error);
    void respond(const HttpResponse &response, bool close);
    void writeNextChunk();
    void finishResponse();
    void fail(int status, const QString &text);
    void handOver();

    HttpFront *m_front;
    QPointer<QSslSocket> m_socket;
    std::optional<HttpRequest> m_pending; // head parsed, body still arriving
    qint64 m_bodyLength = 0;
    bool m_busy = false;   // a response is being prepared
    bool m_closing = false;
    bool m_keepAlive = true;
    bool m_headOnly = false;
    // A body still going out piece by piece.
    QByteArray m_streamBody;
    qsizetype m_streamPos = 0;
    qint64 m_chunkBytes = 0;
    int m_chunkIntervalMs = 0;
    bool m_paced = false; // the next piece goes when the socket has drained, not on a timer
    bool m_streaming = false;
};

} // namespace devservice

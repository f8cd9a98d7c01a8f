/*
 * In Answer mode a QWebSocketServer takes connections, keeps every text message and forgets
 * clients as they disconnect; in Stall mode a bare QTcpServer accepts sockets and holds them
 * unread. listen() picks one of the two servers by mode, and the port, count and send members then
 * act on whichever that mode chose.
 */
#include "raw_socket_server.h"

#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

using namespace Qt::StringLiterals;

RawSocketServer::RawSocketServer(QObject *parent)
    : QObject(parent)
    , m_webSockets(u"raw"_s, QWebSocketServer::NonSecureMode)
{
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        // Drains all pending connections, since one signal can stand for several.
        while (QWebSocket *client = m_webSockets.nextPendingConnection()) {
            m_clients.append(client);
            connect(client, &QWebSocket::textMessageReceived, this,
                    [this](const QString &text) { m_received.append(text); });
            connect(client, &QWebSocket::disconnected, this, [this, client] {
                m_clients.removeAll(client);
                client->deleteLater();
            });
        }
    });
    connect(&m_stall, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_stall.nextPendingConnection())
            m_held.append(socket); // read nothing, answer nothing
    });
}

// Deletes the clients and held sockets still open; disconnected clients were already removed from
// the list and queued for deletion.
RawSocketServer::~RawSocketServer()
{
    qDeleteAll(m_clients);
    qDeleteAll(m_held);
}

bool RawSocketServer::listen(Mode mode)
{
    m_mode = mode;
    // Port 0 lets the system pick a free port on localhost.
    return mode == Mode::Answer ? m_webSockets.listen(QHostAddress::LocalHost, 0)
                                : m_stall.listen(QHostAddress::LocalHost, 0);
}

QUrl RawSocketServer::baseUrl() const
{
    const quint16 port = m_mode == Mode::Answer ? m_webSockets.serverPort() : m_stall.serverPort();
    return QUrl(u"http://127.0.0.1:%1"_s.arg(port));
}

int RawSocketServer::openCount() const
{
    return m_mode == Mode::Answer ? int(m_clients.size()) : int(m_held.size());
}

bool RawSocketServer::waitForOpen(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return openCount() >= count; }, timeoutMs);
}

void RawSocketServer::sendText(const QString &text)
{
    for (QWebSocket *client : std::as_const(m_clients))
        client->sendTextMessage(text);
}

void RawSocketServer::sendBinary(const QByteArray &data)
{
    for (QWebSocket *client : std::as_const(m_clients))
        client->sendBinaryMessage(data);
}

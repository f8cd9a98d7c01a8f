#pragma once

#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketServer>

class QTcpSocket;
class QWebSocket;

// A plain (ws://) WebSocket server on 127.0.0.1 for what the service never does: send frames that
// are not JSON objects, or accept a connection and never answer its handshake.
class RawSocketServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Answer, Stall };

    explicit RawSocketServer(QObject *parent = nullptr);
    ~RawSocketServer() override;

    bool listen(Mode mode);
    QUrl baseUrl() const; // http://127.0.0.1:PORT, so the client derives ws://

    int openCount() const; // open WebSocket connections (Answer) or held TCP connections (Stall)
    bool waitForOpen(int count = 1, int timeoutMs = 10000) const;
    void sendText(const QString &text);
    void sendBinary(const QByteArray &data);
    QStringList received() const { return m_received; }

private:
    Mode m_mode = Mode::Answer;
    QWebSocketServer m_webSockets;
    QTcpServer m_stall;
    QList<QWebSocket *> m_clients;
    QList<QTcpSocket *> m_held;
    QStringList m_received;
};

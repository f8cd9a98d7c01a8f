#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>
#include <QWebSocket>

#include <optional>

// Plain HTTPS and WSS clients for tests of the service itself (real TLS, real sockets).
class TestHttp
{
public:
    struct Result
    {
        int status = 0; // 0: no response
        QByteArray body;
        QList<QNetworkReply::RawHeaderPair> headers;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;

        QJsonObject json() const;
        QJsonArray array() const;
        QByteArray header(const QByteArray &name) const;
    };

    explicit TestHttp(const QUrl &baseUrl);

    Result send(const QByteArray &method, const QString &pathAndQuery, const QString &token = {},
                const QByteArray &body = {}, const QList<QPair<QByteArray, QByteArray>> &headers = {});
    Result get(const QString &path, const QString &token = {});
    Result postJson(const QString &path, const QJsonObject &body, const QString &token = {});
    Result putJson(const QString &path, const QJsonObject &body, const QString &token = {});
    Result del(const QString &path, const QString &token = {});
    // multipart/form-data: fields in order, then one file part when fileName is given.
    Result postMultipart(const QString &path, const QList<QPair<QString, QString>> &fields, const QString &token,
                         const QString &fileName = {}, const QByteArray &fileData = {});

    // Raw bytes over TLS, for requests QNetworkAccessManager would not send; answers the raw
    // reply once that many complete responses arrived or the service closed the connection.
    QByteArray raw(const QByteArray &request, int responses = 1);

private:
    QUrl m_base;
    QNetworkAccessManager m_nam;
};

class TestSocket : public QObject
{
    Q_OBJECT
public:
    explicit TestSocket(QObject *parent = nullptr);

    bool open(const QUrl &url, int timeoutMs = 10000);
    void send(const QJsonObject &frame);
    void sendText(const QString &text);
    bool isOpen() const;
    // The first frame of that type not yet taken, waiting for it when needed.
    std::optional<QJsonObject> take(const QString &type, int timeoutMs = 10000);
    // Waits for a frame of barrierType and answers (and takes) every frame that came before it.
    // Frames on one socket keep their order, so this proves what did not arrive without sleeping.
    std::optional<QList<QJsonObject>> takeUntil(const QString &barrierType, int timeoutMs = 10000);
    bool waitClosed(int timeoutMs = 10000);
    QList<QJsonObject> received() const { return m_frames; }
    QWebSocket &socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_frames;
    bool m_closed = false;
};

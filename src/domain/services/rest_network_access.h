#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class NetworkError;

// The network manager of every request to the service. A request on which fewer than
// minMovedBytes() have moved (up or down) within idleTimeout() ends with a time-out error: a
// silent service and one that trickles a byte now and then alike. One still moving (a large
// download on a slow line) goes on. An
// answer that is read whole ends once it passes maxAnswerBytes(), by its Content-Length or while
// it arrives, before it can fill memory.
class RestNetworkAccess : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit RestNetworkAccess(QObject *parent = nullptr);

    // The manager of the long-lived objects (the signed-in account, the chat list): their requests
    // share its connections, so the start signs in, reads the profile and the chat list over one
    // connection instead of opening one per object. It lives on the interface thread, with the
    // application.
    static RestNetworkAccess *shared();

    // Opens a connection (TCP, and TLS for https) to the service of `baseUrl` that the next request
    // to it takes over. It begins at once, without waiting for a turn of the event loop: called
    // before the window is built, the handshake runs on the network thread meanwhile instead of
    // after the first frame. Errors are not reported; the request then opens its own connection.
    void preconnect(const QUrl &baseUrl);

    // Process-wide limits; tests shorten them.
    static std::chrono::milliseconds idleTimeout();
    static void setIdleTimeout(std::chrono::milliseconds timeout);
    static qint64 minMovedBytes();
    static void setMinMovedBytes(qint64 bytes);
    static qint64 maxAnswerBytes();
    static void setMaxAnswerBytes(qint64 bytes);

    // A request whose body its caller takes as it arrives: no bound on the answer's size.
    static QNetworkRequest streamed(QNetworkRequest request);
    // A request that ends with a time-out error once the whole exchange has taken this long,
    // moving or not; it has no idle watch.
    static QNetworkRequest withTimeLimit(QNetworkRequest request, std::chrono::milliseconds limit);

    // The error of a request on which nothing moved for idleTimeout().
    static NetworkError idleError();
    // The error of one on which something, but less than minMovedBytes(), moved in that time.
    static NetworkError slowError();
    // Why this manager ended a reply, as the error its reader reports; none when it did not.
    static std::optional<NetworkError> failureOf(const QNetworkReply *reply);

    struct Answer
    {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
    };
    // Waits for the whole answer and deletes the reply. Throws NetworkError when no HTTP answer
    // came, when it stopped moving or when it grew too large.
    static QCoro::Task<Answer> wholeAnswer(QNetworkReply *reply);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QPointer<QNetworkReply> m_preconnect;
};

#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

// The body of one streamed GET, read on a thread of its own: one connection (TLS for https, with
// the default TLS configuration and the host's name checked, as every other request), the answer's
// head handed to the interface thread, and the body either read here as a sequential device or
// given, in pieces of up to a megabyte, to a sink on a second thread of the stream's, which takes
// one piece while the next is read.
//
// The connection ends with a time-out error once fewer than RestNetworkAccess::minMovedBytes()
// have come within RestNetworkAccess::idleTimeout(). Redirects to the same origin are followed (at most 5).
class MediaStream : public QIODevice
{
    Q_OBJECT
public:
    // Takes one piece of the body on the stream's sink thread; false ends the download with
    // sinkFailed() set. Runs under the stream's lock: abort() waits for a running call.
    using Sink = std::function<bool(const char *data, qint64 size)>;
    // What the reading thread shares with this side; opaque outside its file.
    struct Shared;

    // The request's URL and raw headers are sent; starts at once.
    explicit MediaStream(const QNetworkRequest &request, QObject *parent = nullptr);
    ~MediaStream() override;

    bool headersReceived() const { return m_headersReceived; }
    // The HTTP status; 0 before the head came or when none came.
    int status() const { return m_status; }
    // Case-insensitive; several of one name joined with ", ".
    QByteArray rawHeader(const QByteArray &name) const;
    // The reading has ended: the body came whole, failed or was aborted. Bytes read before may
    // still wait here.
    bool isFinished() const { return m_finishedSeen; }
    QNetworkReply::NetworkError error() const { return m_errorSeen; }
    // Every body byte the connection brought (into the queue or the sink).
    qint64 bytesReceived() const;
    bool sinkFailed() const;

    // Hands every body byte from now on (those queued first) to sink on the sink thread.
    void setSink(Sink sink);
    // Ends the download with OperationCanceledError; the sink is not called after this returns.
    void abort();

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

signals:
    void headersReady();
    void finished();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void onHead(int status, QList<QPair<QByteArray, QByteArray>> headers);
    Q_INVOKABLE void onFinished();

    std::shared_ptr<Shared> m_shared;
    bool m_headersReceived = false;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_finishedSeen = false;
    QNetworkReply::NetworkError m_errorSeen = QNetworkReply::NoError;
};

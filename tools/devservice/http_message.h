#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <optional>

namespace devservice {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method;
    QByteArray target;   // as sent, path and query
    QString path;        // percent-decoded path, for logs and fault matching
    QStringList segments; // each segment percent-decoded on its own
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;
    QHostAddress peer;

    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

struct HttpResponse
{
    // A refused upgrade with this status gets no answer at all: the connection is kept, unread.
    static constexpr int kNoAnswer = 0;
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // False: no Content-Length is sent, and the body ends when the connection closes.
    bool sendContentLength = true;
    // More than 0: the body goes out in pieces this large, one every chunkIntervalMs.
    qint64 chunkBytes = 0;
    int chunkIntervalMs = 0;

    static HttpResponse json(int status, const QJsonValue &value);
    static HttpResponse detail(int status, const QString &text);
    HttpResponse &withHeader(const QByteArray &name, const QByteArray &value);
};

// Splits a request target into decoded path segments and the query. Segments are decoded one by
// one so that an encoded slash stays inside its segment. Fails on a target that is not an origin form.
bool parseTarget(const QByteArray &target, QString *path, QStringList *segments, QUrlQuery *query);

struct MultipartPart
{
    QString name;
    std::optional<QString> fileName;
    QByteArray contentType;
    QByteArray data;
};

// multipart/form-data bodies; nullopt when the body or the boundary is malformed.
std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &contentType, const QByteArray &body);

QByteArray reasonPhrase(int status);

} // namespace devservice

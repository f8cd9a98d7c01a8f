/*
 * Provides the plain HTTP data helpers that the front and the request handlers use. These cover
 * header lookup on a parsed request, building JSON and detail responses, splitting a request
 * target into decoded path segments and a query, parsing a multipart/form-data body into parts,
 * and mapping a status code to its reason phrase.
 */
#include "http_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace devservice {

QByteArray HttpRequest::header(QByteArrayView name) const
{
    // Names are compared without case and the first match wins. A missing header and an empty
    // value both give an empty array, so hasHeader is needed to tell them apart.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpResponse HttpResponse::json(int status, const QJsonValue &value)
{
    HttpResponse r;
    r.status = status;
    r.withHeader("Content-Type", "application/json; charset=utf-8");
    // Any value that is not an array is taken as an object, so a number or a string turns into an
    // empty object.
    if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return r;
}

HttpResponse HttpResponse::detail(int status, const QString &text)
{
    return json(status, QJsonObject{{u"detail"_s, text}});
}

HttpResponse &HttpResponse::withHeader(const QByteArray &name, const QByteArray &value)
{
    // Duplicate names are appended, not replaced, so a header set twice is sent twice.
    headers.append(qMakePair(name, value));
    return *this;
}

bool parseTarget(const QByteArray &target, QString *path, QStringList *segments, QUrlQuery *query)
{
    if (!target.startsWith('/'))
        return false;
    const qsizetype q = target.indexOf('?');
    const QByteArray rawPath = q < 0 ? target : target.left(q);
    const QByteArray rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
    segments->clear();
    // Each segment is percent-decoded on its own. For example, "/a/b%20c/?x=1+2" gives the
    // segments ["a", "b c"], the path "/a/b c" and the query x = "1 2".
    const QList<QByteArray> parts = rawPath.mid(1).split('/');
    for (const QByteArray &part : parts)
        segments->append(QString::fromUtf8(QByteArray::fromPercentEncoding(part)));
    // The root "/" yields one empty segment, which is kept, so its path stays "/".
    if (segments->size() > 1 && segments->last().isEmpty())
        segments->removeLast(); // a trailing slash names the same resource
    *path = u"/"_s + segments->join(u'/');
    // '+' in a query means a blank, as browsers and form encoders write it.
    QByteArray spaced = rawQuery;
    spaced.replace('+', "%20");
    query->setQuery(QString::fromUtf8(spaced));
    return true;
}

static QByteArray parameter(const QByteArray &header, const QByteArray &name)
{
    // Parameters of a header value: name=value or name="value", separated by ';'.
    for (QByteArray piece : header.split(';')) {
        piece = piece.trimmed();
        const qsizetype eq = piece.indexOf('=');
        // The first parameter whose name matches, compared without case, wins. Surrounding quotes
        // are stripped only when both are present.
        if (eq <= 0 || piece.left(eq).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QByteArray value = piece.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty() || boundary.size() > 200)
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    QList<MultipartPart> parts;
    // Anything before the first delimiter is skipped as preamble.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    while (true) {
        pos += delimiter.size();
        // Two dashes right after a delimiter close the body. This returns the parts so far, which
        // may be none.
        if (body.mid(pos, 2) == "--")
            return parts;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            return std::nullopt;
        MultipartPart part;
        for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray key = trimmed.left(colon).trimmed().toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                part.name = QString::fromUtf8(parameter(value, "name"));
                const QByteArray extended = parameter(value, "filename*");
                // The extended filename* form with a UTF-8 prefix of 7 characters takes
                // precedence. A plain "filename=" is the fallback, and "filename*=" never matches
                // it.
                if (extended.toLower().startsWith("utf-8''"))
                    part.fileName = QString::fromUtf8(QByteArray::fromPercentEncoding(extended.mid(7)));
                else if (value.contains("filename="))
                    part.fileName = QString::fromUtf8(parameter(value, "filename"));
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        const qsizetype dataStart = headerEnd + 4;
        // The data of a part ends at the CRLF before the next delimiter, so that CRLF is not part
        // of the data.
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), dataStart);
        if (next < 0)
            return std::nullopt;
        part.data = body.mid(dataStart, next - dataStart);
        parts.append(part);
        // pos is left on the delimiter itself, so the next pass steps over it as at the start.
        pos = next + 2;
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace devservice

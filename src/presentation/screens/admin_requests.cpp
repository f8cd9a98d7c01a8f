/*
 * Sends the administration screens' authorized REST requests: send() returns the raw status and
 * body, and perRequest() builds on it, turning non-2xx statuses into AppError and the body into a
 * JSON value.
 */
#include "presentation/screens/admin_requests.h"

#include "core/app_error.h"
#include "core/service_url.h"
#include "domain/services/rest_network_access.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

using namespace Qt::StringLiterals;

namespace AdminRequests {

QCoro::Task<Reply> send(QByteArray verb, QByteArray path, std::optional<QString> token,
                        std::optional<QByteArray> jsonBody, bool withJsonHeader)
{
    // Without a token nothing is sent; the AppError reaches the caller's catch.
    if (!token)
        throw AppError(u"No access token"_s);
    // A fresh client per call, kept in the coroutine frame until the whole answer has arrived.
    RestNetworkAccess http;
    QNetworkRequest request(QUrl(ServiceUrl::baseUrl() + QString::fromLatin1(path)));
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    if (jsonBody || withJsonHeader)
        request.setRawHeader("Content-Type", "application/json");
    RestNetworkAccess::Answer whole = co_await RestNetworkAccess::wholeAnswer(
        http.sendCustomRequest(request, verb, jsonBody.value_or(QByteArray())));
    Reply answer{whole.status, std::move(whole.body)};
    co_return answer;
}

std::optional<QString> detailOf(const QByteArray &body)
{
    // A body that is not a JSON object reads as an empty object, so it has no "detail".
    const QJsonValue detail = QJsonDocument::fromJson(body).object().value("detail"_L1);
    return detail.isString() ? std::optional(detail.toString()) : std::nullopt;
}

QCoro::Task<QJsonValue> perRequest(QByteArray verb, QByteArray path, std::optional<QString> token,
                                   std::optional<QByteArray> jsonBody)
{
    Reply reply;
    reply = co_await send(verb, path, token, jsonBody);
    if (reply.status < 200 || reply.status > 299)
        throw AppError(detailOf(reply.body).value_or(u"HTTP "_s + QString::number(reply.status)));
    // An empty answer, such as a 204, gives a null value instead of a parse error.
    if (reply.body.trimmed().isEmpty())
        co_return QJsonValue();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    if (document.isNull())
        throw AppError(u"FormatException: "_s + error.errorString());
    // A parsed document is an array or an object, so one of the two is returned.
    co_return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace AdminRequests

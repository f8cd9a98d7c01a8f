#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>

#include <optional>

// The administration screens' own requests, each on a client made for it, with the signed-in
// user's token in "Authorization".
namespace AdminRequests {

struct Reply
{
    int status = 0;
    QByteArray body;
};

// One request to path (already percent-encoded); a JSON body goes with its content type, and
// withJsonHeader adds that header to a request without one. A request that gets no HTTP answer
// throws NetworkError.
QCoro::Task<Reply> send(QByteArray verb, QByteArray path, std::optional<QString> token,
                        std::optional<QByteArray> jsonBody = std::nullopt, bool withJsonHeader = false);

// A request whose every 2xx status is success: its decoded JSON answer (null when empty). Any
// other status throws AppError with the service's "detail", else "HTTP " and the status.
QCoro::Task<QJsonValue> perRequest(QByteArray verb, QByteArray path, std::optional<QString> token,
                                   std::optional<QByteArray> jsonBody = std::nullopt);

// The service's "detail" text of an answer, if it has one.
std::optional<QString> detailOf(const QByteArray &body);

} // namespace AdminRequests

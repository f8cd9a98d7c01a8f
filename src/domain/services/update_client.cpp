/*
 * Talks to the update service through a network manager of its own. checkUpdate() reads a JSON
 * offer from /check-update, fetchSize() asks a HEAD request for the file's length, and download()
 * streams a GET into the caller's device. download() reports progress as it goes and stops when a
 * DownloadCancel shared with the caller fires. Each reply is held in a QPointer and handed to
 * deleteLater by a scope guard, whether the step returns or throws. In download() the handlers
 * only record a failure and queue an abort; the checks after the wait decide which error is
 * thrown.
 */
#include "domain/services/update_client.h"

#include "core/app_error.h"
#include "core/service_url.h"
#include "domain/services/rest_network_access.h"

#include <QCoro/QCoroNetworkReply>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> textOf(const QJsonValue &value)
{
    // A missing, null or non-text value gives nullopt rather than an error.
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

int statusOf(QNetworkReply *reply)
{
    // 0 when no HTTP answer came.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Aborts later, from the event loop: the step waiting for the reply never resumes inside a
// handler of the reply's own signals.
void abortSoon(QNetworkReply *reply)
{
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

} // namespace

void DownloadCancel::cancel(const QString &reason)
{
    // Later calls change nothing: the first reason is kept, and cancelled() is emitted once.
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_reason = reason;
    emit cancelled();
}

UpdateClient::UpdateClient(QObject *parent) : QObject(parent), m_nam(std::make_unique<RestNetworkAccess>()) {}

UpdateClient::~UpdateClient() = default;

bool UpdateClient::isFetchable(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http"_s || scheme == u"https"_s);
}

QCoro::Task<std::optional<UpdateClient::Offer>> UpdateClient::checkUpdate(QString platform)
{
    QUrl url(ServiceUrl::baseUrl() + u"/check-update"_s);
    QUrlQuery query;
    query.addQueryItem(u"platform"_s, platform);
    url.setQuery(query);
    RestNetworkAccess::Answer answer;
    // wholeAnswer throws when no answer came, when it stopped moving or when it grew too large;
    // any status other than 200 only means there is no offer.
    answer = co_await RestNetworkAccess::wholeAnswer(m_nam->get(QNetworkRequest(url)));
    if (answer.status != 200)
        co_return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
    // A 200 answer that is not a JSON object is an error, not "no update".
    if (error.error != QJsonParseError::NoError)
        throw AppError(u"FormatException: "_s + error.errorString());
    if (!document.isObject())
        throw AppError(u"FormatException: expected a JSON object"_s);
    const QJsonObject body = document.object();
    const QJsonValue latest = body.value(u"latest_version"_s);
    if (!latest.isString())
        throw AppError(u"\"latest_version\" is no text"_s);
    Offer offer;
    offer.latestVersion = latest.toString();
    // The optional addresses may be absent or of another type; each one becomes nullopt then.
    offer.downloadUrl = textOf(body.value(u"download_url"_s));
    offer.apkUrl = textOf(body.value(u"apk_url"_s));
    offer.apkZipUrl = textOf(body.value(u"apk_zip_url"_s));
    co_return offer;
}

QCoro::Task<qint64> UpdateClient::fetchSize(QString address)
{
    // 0 stands for an unknown size: an unfetchable address, a failed request, a status other than
    // 200, or a missing, unparsable or non-positive length.
    if (!isFetchable(address))
        co_return 0;
    QPointer<QNetworkReply> reply = m_nam->head(QNetworkRequest(QUrl(address)));
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply || reply->error() != QNetworkReply::NoError || statusOf(reply) != 200)
        co_return 0;
    bool ok = false;
    const qint64 size = reply->rawHeader("content-length").trimmed().toLongLong(&ok);
    co_return ok && size > 0 ? size : 0;
}

QCoro::Task<void> UpdateClient::download(QString address, QIODevice *out, Progress progress,
                                         std::shared_ptr<DownloadCancel> cancel)
{
    // A cancel made before the start throws its reason at once, and no request is sent.
    if (cancel->isCancelled())
        throw AppError(cancel->reason());
    if (!isFetchable(address))
        throw AppError(u"Адрес загрузки не http и не https: "_s + address);
    // Read as it arrives: only a download that stops moving ends.
    QPointer<QNetworkReply> reply = m_nam->get(RestNetworkAccess::streamed(QNetworkRequest(QUrl(address))));
    std::optional<QString> failure;
    // The handlers live as long as this step: they go before the reply can outlive it.
    QObject handlers;
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    connect(reply, &QIODevice::readyRead, &handlers, [&] {
        if (failure)
            return;
        // The status is checked before anything is written, so an error page is never stored; with
        // 404 the failure reads "Сервер вернул статус 404", and later pieces are ignored.
        if (const int status = statusOf(reply); status != 200) {
            failure = u"Сервер вернул статус "_s + QString::number(status);
            abortSoon(reply);
            return;
        }
        const QByteArray chunk = reply->readAll();
        // A short write stops the download, and its reason is thrown after the wait.
        if (out->write(chunk) != chunk.size()) {
            failure = u"Не удалось записать загружаемый файл: "_s + out->errorString();
            abortSoon(reply);
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, &handlers, [&](qint64 received, qint64 total) {
        // An unknown total (-1) is reported as 0.
        if (!failure && progress && statusOf(reply) == 200)
            progress(received, total > 0 ? total : 0);
    });
    connect(cancel.get(), &DownloadCancel::cancelled, &handlers, [&] { abortSoon(reply); });
    co_await qCoro(reply.data()).waitForFinished();
    // Cancellation is checked first, so an abort that a cancel caused reports the cancel's reason,
    // not the reply's canceled error.
    if (cancel->isCancelled())
        throw AppError(cancel->reason());
    if (!reply)
        throw AppError(u"Загрузка прервана"_s);
    // A reply that the manager ended for idleness, slowness or its time limit reports that reason.
    if (std::optional<NetworkError> ended = RestNetworkAccess::failureOf(reply))
        throw *ended;
    if (failure)
        throw AppError(*failure);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // This catches a bad status even when no readyRead came, such as an error answer with an empty
    // body.
    if (status.isValid() && status.toInt() != 200)
        throw AppError(u"Сервер вернул статус "_s + QString::number(status.toInt()));
    if (!status.isValid() || reply->error() != QNetworkReply::NoError)
        throw NetworkError(reply->errorString(), reply->error());
    // What is left after the last readyRead.
    const QByteArray rest = reply->readAll();
    // An answer whose body arrived in one piece at the end is written here.
    if (out->write(rest) != rest.size())
        throw AppError(u"Не удалось записать загружаемый файл: "_s + out->errorString());
}

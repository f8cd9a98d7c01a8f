/*
 * Talks to the service's REST API over a QNetworkAccessManager. Each call builds its request
 * through requestWithToken or request, which reads the access token from protected storage and
 * first refreshes it when getAccessToken finds it due. It then sends through send or postForm and
 * waits for the whole answer in awaitResponse. Token refreshes are shared by every ApiService of
 * one session through a static RefreshFlight: the first caller leads the POST to /auth/refresh and
 * stores the new pair, later callers wait for its finished signal, and a new flight begins once
 * the session generation changes. Calls differ on failure: yesNo turns any status into a bool,
 * readObject throws its given text on a status other than 200, and several lookup and media calls
 * log and return nothing.
 */
#include "domain/services/api_service.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/ordered_json.h"
#include "core/service_url.h"
#include "core/session_generation.h"
#include "core/storage_keys.h"
#include "domain/services/api_support.h"
#include "domain/services/multipart_body.h"
#include "domain/services/rest_network_access.h"
#include "platform/device_info.h"
#include "platform/protected_storage.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QUrl>

#include <coroutine>

using namespace Qt::StringLiterals;

// The one token refresh of a session. Refresh tokens are single-use, so a second exchange
// with the same token would fail and sign the user out.
class RefreshFlight : public QObject
{
    Q_OBJECT
public:
    // The session it refreshes for: a caller of a later session never waits for its answer.
    const SessionGeneration session;
    // Set by the leading refreshToken before the exchange and cleared when it ends or when its
    // service is destroyed; while set, further callers wait instead of sending.
    bool running = false;
    // The last refresh got no answer: no status before the limit, or no connection at all.
    bool unanswered = false;

signals:
    // Emitted once per led refresh: by the leader with its result, or with false by the destructor
    // of a leading service that goes away first.
    void finished(bool ok);
};

namespace {

// The flight of the session now. One begun before a sign-out ends alone, holding nothing for
// the next account, which refreshes its own token at once.
std::shared_ptr<RefreshFlight> sessionFlight()
{
    // Shared by every ApiService; callers still holding an older flight keep it alive through
    // their own shared_ptr.
    static std::shared_ptr<RefreshFlight> flight;
    // A missing flight, or one that belongs to an ended session, is replaced, so a refresh still
    // running for the old session is never joined by the new one.
    if (!flight || !flight->session.isCurrent())
        flight = std::make_shared<RefreshFlight>();
    return flight;
}

// Deletes the reply once the step that waits for it is done. The reply dies with the network
// manager when the service goes first, so it is held weakly.
class ReplyGuard
{
public:
    // Takes the reply that the network manager returned; the guard becomes responsible for
    // scheduling its deletion.
    explicit ReplyGuard(QNetworkReply *reply) : m_reply(reply) {}
    ReplyGuard(const ReplyGuard &) = delete;
    ReplyGuard &operator=(const ReplyGuard &) = delete;
    // Runs on every exit of the coroutine that holds the guard, exceptions included, unless
    // release handed the reply on first.
    ~ReplyGuard()
    {
        if (m_reply)
            m_reply->deleteLater();
    }

    QNetworkReply *get() const { return m_reply.data(); }
    QNetworkReply *operator->() const { return m_reply.data(); }
    // Hands the reply to the caller and empties the guard, so its destructor leaves the reply
    // alone.
    QNetworkReply *release()
    {
        QNetworkReply *reply = m_reply.data();
        m_reply = nullptr;
        return reply;
    }

private:
    // A QPointer turns null when the reply is destroyed, so get and the destructor never touch a
    // deleted object.
    QPointer<QNetworkReply> m_reply;
};

// Thrown by downloadFileAsStream when its stream is destroyed before its head arrives.
NetworkError cancelled()
{
    return NetworkError(u"Operation canceled"_s, QNetworkReply::OperationCanceledError);
}

// The text getAccessToken throws in place of any failure to read the stored access token.
const QString storageFailure =
    u"Критическая ошибка инициализации внутренних библиотек.\n Приложение не может "
    u"продолжить работу. \n Обратитесь к разработчику. \n Код ошибки: _apis_gat_1"_s;

// Writes the line through qInfo without quoting, so the Russian texts appear as they are.
void log(const QString &line)
{
    qInfo().noquote() << line;
}

// Any parse error becomes an AppError whose text starts with "FormatException: " and carries Qt's
// description.
QJsonDocument decodeJson(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError(u"FormatException: "_s + error.errorString());
    return document;
}

// Valid JSON that is not an object, such as a list, throws as well.
QJsonObject decodeObject(const QByteArray &bytes)
{
    const QJsonDocument document = decodeJson(bytes);
    if (!document.isObject())
        throw AppError(u"FormatException: expected a JSON object"_s);
    return document.object();
}

// The body in UTF-8, converted from the charset the response names.
QByteArray utf8Body(const QByteArray &body, const QByteArray &contentType)
{
    // Only the first charset parameter counts. For "application/json; charset=windows-1251" the
    // loop reaches "charset=windows-1251", takes "windows-1251", and decodes the body through
    // QStringDecoder into UTF-8.
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray p = parameter.trimmed();
        if (!p.toLower().startsWith("charset="))
            continue;
        // Quotes are removed, so charset="utf-8" is read as utf-8.
        const QByteArray charset = p.mid(8).replace('"', QByteArray());
        QStringDecoder decoder(charset.constData());
        // An unknown charset, or UTF-8 itself, leaves the bytes untouched; a header without any
        // charset does the same.
        if (!decoder.isValid() || charset.compare("utf-8", Qt::CaseInsensitive) == 0)
            return body;
        return QString(decoder(body)).toUtf8();
    }
    return body;
}

// Sends an empty or whitespace-only field as JSON null and trims anything else: " a " becomes "a",
// "   " becomes null.
QJsonValue nullIfBlank(const QString &value)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trimmed);
}

// The service's "detail", when the body is a JSON object holding one.
std::optional<QString> detailOf(const QJsonDocument &document)
{
    // The value is read before the type check; when the document is not an object, object() is
    // empty and the check below returns none.
    const QJsonValue detail = document.object().value("detail"_L1);
    if (!document.isObject() || detail.isUndefined() || detail.isNull())
        return std::nullopt;
    // A string detail is returned as it is.
    if (detail.isString())
        return detail.toString();
    // Any other value is serialized compactly inside a one-element array, and the brackets are cut
    // off again: detail 5 gives "[5]" and then "5", and an object {"a":1} gives {"a":1}.
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{detail}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
}

// A JSON string or number as text; none for anything else.
std::optional<QString> textOf(const QJsonValue &value)
{
    // Lets an identifier that the service sends either as a string or as a number be read as text.
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return value.toVariant().toString();
    return std::nullopt;
}

// Decimal digits for path parts, for example 42 becomes "42".
QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

// Resumes once a stream's head is in, or it has ended without one, or it is gone.
struct UntilStreamHead
{
    // The stream being waited on; it must be alive when the awaitable is awaited.
    MediaStream *stream;
    // The three connections are kept so that whichever fires first can drop the others, and the
    // coroutine is resumed only once.
    QMetaObject::Connection head;
    QMetaObject::Connection finished;
    QMetaObject::Connection gone;

    // No suspension is needed when the stream has already ended or already has its head.
    bool await_ready() const { return stream->isFinished() || stream->headersReceived(); }
    // The lambda captures this, which points into the awaiting coroutine's frame; it stays valid
    // because that frame is suspended until the lambda runs.
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        auto resume = [this, awaiting] {
            QObject::disconnect(head);
            QObject::disconnect(finished);
            QObject::disconnect(gone);
            awaiting.resume();
        };
        // head and finished use the stream as context, so Qt drops them if the stream dies;
        // destroyed has no context object and resumes the coroutine in that case.
        head = QObject::connect(stream, &MediaStream::headersReady, stream, resume);
        finished = QObject::connect(stream, &MediaStream::finished, stream, resume);
        gone = QObject::connect(stream, &QObject::destroyed, resume);
    }
    // Returns nothing; the caller checks the stream again, because it may have been resumed by
    // destruction.
    void await_resume() const {}
};

} // namespace

// The default manager is a RestNetworkAccess child of the service, so it and its replies die with
// the service.
ApiService::ApiService(QObject *parent) : QObject(parent), m_nam(new RestNetworkAccess(this)) {}

// Uses a manager that the caller owns, which must outlive the service.
ApiService::ApiService(QNetworkAccessManager *network, QObject *parent) : QObject(parent), m_nam(network) {}

// The leader's coroutine sees its QPointer go null and returns false without emitting again, so
// waiters are resumed only once.
ApiService::~ApiService()
{
    // A refresh led by a service that goes away must not keep the others waiting.
    if (const std::shared_ptr<RefreshFlight> flight = std::exchange(m_ledFlight, nullptr)) {
        flight->running = false;
        emit flight->finished(false);
    }
}

// --- token and device ---

QCoro::Task<std::optional<QString>> ApiService::getAccessToken(bool forceRefresh)
{
    // The stored token is read first on every call; every storage failure is mapped onto
    // storageFailure.
    std::optional<QString> token;
    try {
        token = co_await ProtectedStorage::instance()->read(StorageKeys::accessToken);
    } catch (...) {
        throw AppError(storageFailure);
    }
    // Cleared for each call; only a refresh reached further down sets it again.
    m_refreshUnanswered = false;
    // With no stored token there is nothing to refresh, and the caller gets none.
    if (!token)
        co_return std::nullopt;
    // ApiSupport decides from the token and the current UTC time; forceRefresh asks for a refresh
    // regardless.
    if (!ApiSupport::tokenNeedsRefresh(*token, QDateTime::currentDateTimeUtc(), forceRefresh))
        co_return token;
    // A failed refresh yields none rather than the old token.
    if (!co_await refreshToken())
        co_return std::nullopt;
    // Read again, because a successful refresh has written the new pair to storage.
    co_return co_await ProtectedStorage::instance()->read(StorageKeys::accessToken);
}

// Followers and the leader both flag m_isRefreshing and emit changed before and after, so
// observers see every caller that waits on a refresh.
QCoro::Task<bool> ApiService::refreshToken()
{
    // The service may be destroyed while the refresh is awaited; every later use of members is
    // checked against this pointer.
    QPointer<ApiService> self(this);
    m_isRefreshing = true;
    emit changed();

    // Whether this call leads or follows is decided by the running flag of the current session's
    // flight.
    const std::shared_ptr<RefreshFlight> flight = sessionFlight();
    bool ok = false;
    if (flight->running) {
        // A follower sends nothing and takes the leader's result from the finished signal.
        ok = co_await qCoro(flight.get(), &RefreshFlight::finished);
    } else {
        flight->running = true;
        // Recorded so that the destructor can end the flight if this service goes away
        // mid-exchange.
        m_ledFlight = flight;
        ok = co_await runRefresh(flight);
        if (!self)
            co_return false; // the destructor has already ended the flight
        m_ledFlight.reset();
        flight->running = false;
        emit flight->finished(ok);
    }
    // A destroyed service is not touched; the result is still returned to the caller.
    if (self) {
        // Followers also read unanswered from the shared flight, so every waiter reports a refresh
        // that got no answer the same way.
        m_refreshUnanswered = !ok && flight->unanswered;
        m_isRefreshing = false;
        emit changed();
    }
    co_return ok;
}

// Returns false rather than throwing in every path; each case that counts as no answer at all sets
// the flight's unanswered flag.
QCoro::Task<bool> ApiService::runRefresh(std::shared_ptr<RefreshFlight> flight)
{
    QPointer<ApiService> self(this);
    // Cleared first, so a flag left over from an earlier exchange on the same flight cannot leak
    // into this result.
    flight->unanswered = false;
    // Tokens that arrive after a sign-out would sign the old account in again.
    const SessionGeneration &session = flight->session;
    try {
        const std::shared_ptr<ProtectedStorage> storage = ProtectedStorage::instance();
        // A missing stored token is still sent, as JSON null, and the service decides.
        const std::optional<QString> stored = co_await storage->read(StorageKeys::refreshToken);
        if (!self)
            co_return false;
        // The exchange spends the stored token: a store that cannot save (a full disk) would lose the
        // pair it answers, and the session with it. The same map saved again tells beforehand; not
        // after a sign-out began, whose erase it would undo.
        if (!session.isCurrent())
            co_return false;
        // A write that fails throws and ends the refresh as false before the token is spent.
        if (stored)
            co_await storage->write(StorageKeys::refreshToken, *stored);
        if (!self)
            co_return false;
        // Produces {"refresh_token": <token or null>} through OrderedJson.
        const QByteArray body = OrderedJson::object(
            {{"refresh_token"_L1, stored ? QJsonValue(*stored) : QJsonValue(QJsonValue::Null)}});
        // Only the JSON content type is set and no token is passed; the request is limited to
        // m_refreshTimeout, and the wait below uses the same limit.
        ReplyGuard reply(m_nam->post(
            RestNetworkAccess::withTimeLimit(requestWithToken("/auth/refresh", json, std::nullopt), m_refreshTimeout),
            body));
        // Yields false when the limit passes before the reply finishes.
        const bool finished = co_await qCoro(reply.get()).waitForFinished(m_refreshTimeout);
        // A null reply means it died with the network manager.
        if (!self || !reply.get())
            co_return false;
        if (!finished) {
            reply->abort();
            flight->unanswered = true;
            co_return false;
        }
        // A finished reply without any HTTP status means the connection failed before the service
        // answered.
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            flight->unanswered = true;
            co_return false;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Whatever the body says: the refresh token is no longer good.
        if ((status == 401 || status == 403) && session.isCurrent()) {
            emit sessionEvents().refreshRefused();
            co_return false;
        }
        // Decoding happens before the status check, so a body that is not a JSON object throws and
        // ends in the catch below with false.
        const QJsonObject answer = decodeObject(reply->readAll());
        if (status != 200)
            co_return false;
        const QJsonValue access = answer.value("access_token"_L1);
        const QJsonValue refresh = answer.value("refresh_token"_L1);
        // A new pair that arrives after a sign-out began is dropped instead of stored.
        if (!access.isString() || !refresh.isString() || !session.isCurrent())
            co_return false;
        // Both asked at once, in this order, so that the store saves the pair together.
        QCoro::Task<void> accessWritten = storage->write(StorageKeys::accessToken, access.toString());
        QCoro::Task<void> refreshWritten = storage->write(StorageKeys::refreshToken, refresh.toString());
        co_await std::move(accessWritten);
        co_await std::move(refreshWritten);
        co_return true;
    } catch (const std::exception &) {
        co_return false;
    }
}

// A function-local static: every ApiService emits on the same object, so one listener sees
// refusals from all of them.
ApiSessionEvents &ApiService::sessionEvents()
{
    static ApiSessionEvents events;
    return events;
}

// Returns the same computer name that the device header carries.
QCoro::Task<QString> ApiService::getDeviceName()
{
    co_return DeviceInfo::computerName();
}

// --- plumbing ---

QNetworkRequest ApiService::requestWithToken(const QByteArray &path, int headers,
                                             const std::optional<QString> &token)
{
    // The path is encoded already: read it strictly so that nothing in it is decoded again.
    QNetworkRequest request(QUrl::fromEncoded(ServiceUrl::baseUrl().toUtf8() + path, QUrl::StrictMode));
    // headers is a bitmask of auth, json and device; auth | json gives the Authorization and
    // Content-Type headers only. With auth but no token, the header is "Bearer " followed by
    // nothing.
    if (headers & auth)
        request.setRawHeader("Authorization", "Bearer " + token.value_or(QString()).toUtf8());
    if (headers & json)
        request.setRawHeader("Content-Type", "application/json");
    if (headers & device)
        request.setRawHeader("X-Device-Name", DeviceInfo::computerName().toUtf8());
    return request;
}

// The token is read only when auth is asked for, and that read may run a refresh first.
QCoro::Task<QNetworkRequest> ApiService::request(QByteArray path, int headers)
{
    std::optional<QString> token;
    if (headers & auth)
        token = co_await getAccessToken();
    co_return requestWithToken(path, headers, token);
}

// Any verb other than GET, DELETE and PUT is sent as POST; the body is used only by PUT and POST.
QCoro::Task<ApiService::Response> ApiService::send(QByteArray verb, QNetworkRequest request, QByteArray body)
{
    QNetworkReply *reply = nullptr;
    if (verb == "GET")
        reply = m_nam->get(request);
    else if (verb == "DELETE")
        reply = m_nam->deleteResource(request);
    else if (verb == "PUT")
        reply = m_nam->put(request, body);
    else
        reply = m_nam->post(request, body);
    co_return co_await awaitResponse(reply);
}

// The form must be heap-allocated: it is opened here and then parented to the reply, so it is
// deleted with the reply.
QNetworkReply *ApiService::postForm(QNetworkRequest request, MultipartBody *form)
{
    form->open();
    request.setRawHeader("Content-Type", form->contentType());
    request.setHeader(QNetworkRequest::ContentLengthHeader, form->totalSize());
    // Stream the body as it is produced instead of collecting it first.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    QNetworkReply *reply = m_nam->post(request, form);
    form->setParent(reply);
    return reply;
}

// Transport failures are carried in error and errorString rather than thrown, so callers decide
// from status.
QCoro::Task<ApiService::Response> ApiService::awaitResponse(QNetworkReply *reply)
{
    RestNetworkAccess::Answer answer = co_await RestNetworkAccess::wholeAnswer(reply);
    co_return Response{answer.status, std::move(answer.body), std::move(answer.contentType), int(answer.error),
                       std::move(answer.errorString)};
}

// Only status 200 is true, so 201 or 204 count as false; failures while reading the token or
// sending propagate.
QCoro::Task<bool> ApiService::yesNo(QByteArray verb, QByteArray path, int headers, QByteArray body)
{
    const Response response = co_await send(verb, co_await request(path, headers), body);
    co_return response.status == 200;
}

// The body must be a JSON object; anything else throws a FormatException AppError.
QCoro::Task<QJsonObject> ApiService::readObject(QByteArray path, int headers, QString failure)
{
    const Response response = co_await send("GET", co_await request(path, headers));
    if (response.status != 200)
        throw AppError(failure);
    co_return decodeObject(response.body);
}

// --- sessions ---

QCoro::Task<void> ApiService::logoutCurrentUser()
{
    std::optional<QString> token;
    try {
        token = co_await ProtectedStorage::instance()->read(StorageKeys::accessToken);
    } catch (const std::exception &error) {
        // With no token to read, nothing is sent and the sign-out goes on locally.
        log(u"Сервер не ответил на logout, продолжаем локальное стирание: "_s + failureText(error));
        co_return;
    }
    // A missing token still sends the request, with an empty bearer value.
    co_await logoutSession(token);
}

QCoro::Task<void> ApiService::logoutSession(std::optional<QString> accessToken)
{
    // The status is ignored and only exceptions are logged, so this coroutine never stops the
    // local erase that follows.
    try {
        // Limited: the local erase that follows must not wait on a service that keeps silent.
        co_await send("POST", RestNetworkAccess::withTimeLimit(
                                  requestWithToken("/auth/logout", auth | json, accessToken), m_logoutTimeout));
    } catch (const std::exception &error) {
        log(u"Сервер не ответил на logout, продолжаем локальное стирание: "_s + failureText(error));
    }
}

// Sends the device name so the service can mark the current session; the body is converted from
// its declared charset before parsing.
QCoro::Task<QJsonArray> ApiService::getActiveSessions()
{
    const Response response = co_await send("GET", co_await request("/auth/sessions", auth | json | device));
    if (response.status != 200)
        throw AppError(u"Не удалось загрузить список сессий"_s);
    const QJsonDocument document = decodeJson(utf8Body(response.body, response.contentType));
    // Any valid JSON other than a list throws.
    if (!document.isArray())
        throw AppError(u"FormatException: expected a JSON list"_s);
    co_return document.array();
}

// Also carries the device name header; only status 200 is true.
QCoro::Task<bool> ApiService::revokeSession(qint64 sessionId)
{
    co_return co_await yesNo("DELETE", "/auth/sessions/" + number(sessionId), auth | device);
}

QCoro::Task<bool> ApiService::clearOtherSessions()
{
    co_return co_await yesNo("DELETE", "/auth/sessions/clear-others", auth);
}

// --- users and messages ---

QCoro::Task<QJsonObject> ApiService::getUserById(qint64 userId)
{
    // A status other than 200 throws the Russian failure text.
    co_return co_await readObject("/users/" + number(userId), json | auth,
                                  u"Не удалось получить информацию о пользователе"_s);
}

// contactId 7, anchorId 42, limitAfter 20, limitBefore 30 give
// "/messages/history/7?v2_pagination=true&limit_before=30&limit_after=20&anchor_id=42"; without an
// anchor the last parameter is left out.
QCoro::Task<QJsonObject> ApiService::getChatHistory(qint64 contactId, std::optional<qint64> anchorId,
                                                    int limitAfter, int limitBefore)
{
    QByteArray path = "/messages/history/" + number(contactId) +
                      "?v2_pagination=true&limit_before=" + number(limitBefore) +
                      "&limit_after=" + number(limitAfter);
    if (anchorId)
        path += "&anchor_id=" + number(*anchorId);
    // Read whatever the status: the conversation decides what an answer without a page means.
    const Response response = co_await send("GET", co_await request(path, json | auth));
    // The body must still be a JSON object, whatever the status; other bodies throw.
    co_return decodeObject(response.body);
}

QCoro::Task<QJsonObject> ApiService::getPrivacySettings()
{
    co_return co_await readObject("/users/me/privacy", json | auth,
                                  u"Не удалось получить настройки конфиденциальности"_s);
}

QCoro::Task<QJsonObject> ApiService::getMe()
{
    co_return co_await readObject("/users/me", json | auth, u"Не удалось получить данные пользователя"_s);
}

// Username and names are sent as given; blank phone, email and about go as null through
// nullIfBlank.
QCoro::Task<QJsonObject> ApiService::updateMe(ProfileUpdate profile)
{
    const QByteArray body = OrderedJson::object({
        {"username"_L1, profile.username},
        {"first_name"_L1, profile.firstName},
        {"last_name"_L1, profile.lastName},
        {"phone"_L1, nullIfBlank(profile.phone)},
        {"email"_L1, nullIfBlank(profile.email)},
        {"about"_L1, nullIfBlank(profile.about)},
    });
    const Response response = co_await send("PUT", co_await request("/users/me", json | auth), body);
    // Decoded before the status is checked, so an error body that is not JSON throws a
    // FormatException instead of a detail.
    const QJsonDocument document = decodeJson(response.body);
    if (response.status == 200) {
        if (!document.isObject())
            throw AppError(u"FormatException: expected a JSON object"_s);
        co_return document.object();
    }
    // The service's detail text when present, else the English fallback.
    throw AppError(detailOf(document).value_or(u"Failed to update profile"_s));
}

// Sends every flag, in a fixed key order; true only on status 200.
QCoro::Task<bool> ApiService::updatePrivacySettings(PrivacySettings settings)
{
    const QByteArray body = OrderedJson::object({
        {"show_email"_L1, settings.showEmail},
        {"show_phone"_L1, settings.showPhone},
        {"show_avatar"_L1, settings.showAvatar},
        {"show_about"_L1, settings.showAbout},
        {"show_last_online"_L1, settings.showLastOnline},
    });
    co_return co_await yesNo("PUT", "/users/me/privacy", json | auth, body);
}

// Sets an avatar that is already uploaded, by its file id.
QCoro::Task<bool> ApiService::updateAvatar(QString fileId)
{
    const QByteArray body = OrderedJson::object({{"avatar_file_id"_L1, fileId}});
    co_return co_await yesNo("PUT", "/users/me/avatar", json | auth, body);
}

QCoro::Task<bool> ApiService::updateEncryptedPrivateKey(QString encryptedPrivateKey)
{
    const QByteArray body = OrderedJson::object({{"encrypted_private_key"_L1, encryptedPrivateKey}});
    co_return co_await yesNo("PUT", "/users/me/encryption-key", json | auth, body);
}

// Wrong current password and every other refusal are false alike.
QCoro::Task<bool> ApiService::changePassword(QString currentPassword, QString newPassword)
{
    const QByteArray body =
        OrderedJson::object({{"current_password"_L1, currentPassword}, {"new_password"_L1, newPassword}});
    co_return co_await yesNo("PUT", "/users/me/password", json | auth, body);
}

// A success body is parsed as sent; an error body is first converted from its charset so that a
// detail text decodes correctly.
QCoro::Task<QJsonObject> ApiService::enableTotp()
{
    const Response response = co_await send("POST", co_await request("/auth/totp/enable", json | auth));
    if (response.status == 200)
        co_return decodeObject(response.body);
    const QJsonDocument document = decodeJson(utf8Body(response.body, response.contentType));
    if (!document.isObject())
        throw AppError(u"FormatException: expected a JSON object"_s);
    throw AppError(detailOf(document).value_or(u"Failed to enable TOTP"_s));
}

// The code goes as a string; true only on 200.
QCoro::Task<bool> ApiService::verifyTotp(QString code)
{
    const QByteArray body = OrderedJson::object({{"code"_L1, code}});
    co_return co_await yesNo("POST", "/auth/totp/verify", json | auth, body);
}

QCoro::Task<bool> ApiService::disableTotp()
{
    co_return co_await yesNo("POST", "/auth/totp/disable", json | auth);
}

QCoro::Task<bool> ApiService::deleteAllMessages()
{
    co_return co_await yesNo("DELETE", "/messages/all", json | auth);
}

// The same body as updateAvatar, aimed at another user through the admin path.
QCoro::Task<bool> ApiService::updateAvatarForUser(QString fileId, qint64 userId)
{
    const QByteArray body = OrderedJson::object({{"avatar_file_id"_L1, fileId}});
    co_return co_await yesNo("PUT", "/admin/users/" + number(userId) + "/avatar", json | auth, body);
}

// Sends no token and no headers, so it needs no session; the name is escaped as one path segment.
QCoro::Task<std::optional<Contact>> ApiService::getUserByUsername(QString username)
{
    try {
        const QByteArray path = "/users/by-username/" + ApiSupport::pathSegment(username);
        const Response response = co_await send("GET", requestWithToken(path, 0, std::nullopt));
        // An empty 200 body is also treated as no such user.
        if (response.status != 200 || response.body.isEmpty())
            co_return std::nullopt;
        co_return Contact::fromJson(decodeObject(response.body));
    } catch (const std::exception &error) {
        log(u"[ApiService] Ошибка при получении пользователя по username: "_s + failureText(error));
        co_return std::nullopt;
    }
}

// --- media ---

QCoro::Task<std::optional<QString>> ApiService::uploadFileStream(QIODevice *body, qint64 length,
                                                                 QString fileName, Progress onProgress,
                                                                 QString purpose)
{
    log(u"[DEBUG] uploadFileStream: работаем через поточное чтение. Размер="_s + QString::number(length) +
        u" bytes, purpose="_s + purpose);
    try {
        // Reading the token may refresh it before the upload starts.
        const QNetworkRequest request = co_await this->request("/media/v2/upload", auth);
        // Ownership of the form passes to the reply in postForm; the body device is read as the
        // form streams.
        auto *form = new MultipartBody;
        form->addFile("file"_L1, fileName, body, length);
        form->addField("purpose"_L1, purpose);
        QNetworkReply *reply = postForm(request, form);
        // Runs in the reply's context, so it stops when the reply dies; progress without a known
        // total is not reported.
        connect(reply, &QNetworkReply::uploadProgress, reply, [onProgress](qint64 sent, qint64 total) {
            if (total > 0 && onProgress)
                onProgress(sent, total);
        });
        const Response response = co_await awaitResponse(reply);
        log(u"[DEBUG] uploadFileStream response status="_s + QString::number(response.status));
        log(u"[DEBUG] uploadFileStream response data="_s + QString::fromUtf8(response.body));
        // Both 200 and 201 count as success here.
        if (response.status == 200 || response.status == 201) {
            // file_id may be a string or a number; any other type yields none.
            const std::optional<QString> fileId = textOf(decodeObject(response.body).value("file_id"_L1));
            log(u"[DEBUG] uploadFileStream: успешно загружен, file_id="_s + fileId.value_or(u"null"_s));
            co_return fileId;
        }
        log(u"[ERROR] uploadFileStream: ошибка "_s + QString::number(response.status) + u" - "_s +
            QString::fromUtf8(response.body));
        // Every other status is logged with its body and yields none.
        co_return std::nullopt;
    } catch (const std::exception &error) {
        log(u"[ERROR] uploadFileStream exception: "_s + failureText(error));
        co_return std::nullopt;
    }
}

// Always uploads as "media.enc" with purpose "avatar"; nothing here catches, so errors reach the
// caller.
QCoro::Task<std::optional<QString>> ApiService::uploadFile(QByteArray bytes)
{
    const QNetworkRequest request = co_await this->request("/media/v2/upload", auth);
    auto *form = new MultipartBody;
    form->addFile("file"_L1, u"media.enc"_s, bytes);
    form->addField("purpose"_L1, u"avatar"_s);
    const Response response = co_await awaitResponse(postForm(request, form));
    // A status outside 200 to 299 throws the transport error code and text of the reply.
    if (response.status < 200 || response.status > 299)
        throw NetworkError(response.errorString, QNetworkReply::NetworkError(response.error));
    co_return textOf(decodeObject(response.body).value("file_id"_L1));
}

// Takes ownership of a stream whose head has arrived.
ApiService::Download::Download(MediaStream *stream, QString fileName)
    : m_stream(stream), m_fileName(std::move(fileName))
{
}

// The source is left without a stream, so only one Download ever deletes it.
ApiService::Download::Download(Download &&other) noexcept
    : m_stream(std::exchange(other.m_stream, nullptr)), m_fileName(std::move(other.m_fileName))
{
}

// A stream already held is scheduled for deletion before the other's is taken.
ApiService::Download &ApiService::Download::operator=(Download &&other) noexcept
{
    if (this != &other) {
        if (m_stream)
            m_stream->deleteLater();
        m_stream = std::exchange(other.m_stream, nullptr);
        m_fileName = std::move(other.m_fileName);
    }
    return *this;
}

// A download that is dropped before it ends is aborted first, so no more data arrives after the
// owner is gone.
ApiService::Download::~Download()
{
    if (m_stream) {
        m_stream->abort();
        m_stream->deleteLater();
    }
}

// Waits only for the head; the body is read from the returned Download's stream.
QCoro::Task<ApiService::Download> ApiService::downloadFileAsStream(QString fileId)
{
    const QNetworkRequest request = co_await this->request("/media/" + ApiSupport::pathSegment(fileId), auth);
    // The body is read beside the interface thread: a large file would otherwise cross threads
    // piece by piece through the network manager.
    QPointer<MediaStream> stream(new MediaStream(request, this));
    // Until dismissed, every exit aborts and deletes the stream, thrown errors included.
    auto release = qScopeGuard([&stream] {
        if (stream) {
            stream->abort();
            stream->deleteLater();
        }
    });
    // Loops because UntilStreamHead can also resume on the stream's destruction.
    while (stream && !stream->isFinished() && !stream->headersReceived()) {
        UntilStreamHead head{stream.data(), {}, {}, {}};
        co_await head;
    }
    // The stream was destroyed while waiting, for example with this service.
    if (!stream)
        throw cancelled();
    // Ended without a head: the stream's own transport error is thrown.
    if (!stream->headersReceived())
        throw NetworkError(stream->errorString(), stream->error());
    const QByteArray disposition = stream->rawHeader("content-disposition");
    const QString fileName = ApiSupport::fileNameFromContentDisposition(disposition);
    // Logs only names sent in the extended UTF-8 form of the header.
    if (disposition.contains("filename*=UTF-8''"))
        log(u"Имя файла, полученное от сервера: "_s + fileName);
    // The status is checked only after the head arrives, so a refused file still throws an
    // AppError naming its status.
    if (stream->status() != 200)
        throw AppError(u"Ошибка скачивания файла: сервер вернул статус "_s + QString::number(stream->status()));
    // From here the Download owns the stream, and the guard must not touch it.
    release.dismiss();
    co_return Download(stream.data(), fileName);
}

QCoro::Task<std::pair<std::optional<qint64>, std::optional<QString>>>
ApiService::getRemoteFileSizeAndName(QString fileId)
{
    try {
        const QNetworkRequest request =
            co_await this->request("/media/size/" + ApiSupport::pathSegment(fileId), auth);
        const Response response = co_await send("GET", request);
        if (response.status != 200)
            co_return {std::nullopt, std::nullopt};
        const QJsonObject answer = decodeObject(response.body);
        // toInteger returns its default unless the value is a whole number that fits. 1024 gives
        // 1024; 0 gives 0 with both defaults and so is kept; 12.5 gives 0 and 1 and is dropped.
        std::optional<qint64> size;
        // A whole number in range only: casting any other double to an integer is undefined.
        if (const QJsonValue value = answer.value("size"_L1);
            value.isDouble() && (value.toInteger(0) != 0 || value.toInteger(1) == 0))
            size = value.toInteger();
        std::optional<QString> fileName;
        if (const QJsonValue value = answer.value("file_name"_L1); value.isString()) {
            // The name is percent-decoded as UTF-8: "a%20b.txt" becomes "a b.txt".
            fileName = QString::fromUtf8(QByteArray::fromPercentEncoding(value.toString().toUtf8()));
            log(u"Имя файла, полученное от сервера: "_s + *fileName);
        }
        log(u"Успешно получен размер файла через API-size: "_s + (size ? QString::number(*size) : u"null"_s) +
            u" байт"_s);
        co_return {size, fileName};
    } catch (const std::exception &error) {
        log(u"Ошибка при получении размера файла через API-size: "_s + failureText(error));
        co_return {std::nullopt, std::nullopt};
    }
}

// Posts file_id and receiver_id as multipart text fields; only status 200 counts.
QCoro::Task<std::optional<QString>> ApiService::copyMediaOnServer(QString fileId, qint64 receiverId)
{
    try {
        const QNetworkRequest request = co_await this->request("/media/copy", auth);
        auto *form = new MultipartBody;
        form->addField("file_id"_L1, fileId);
        form->addField("receiver_id"_L1, QString::number(receiverId));
        const Response response = co_await awaitResponse(postForm(request, form));
        if (response.status != 200)
            co_return std::nullopt;
        // The copy's id may arrive as a string or a number.
        co_return textOf(decodeObject(response.body).value("new_file_id"_L1));
    } catch (const std::exception &error) {
        log(u"Ошибка копирования на сервере: "_s + failureText(error));
        co_return std::nullopt;
    }
}

#include "api_service.moc"

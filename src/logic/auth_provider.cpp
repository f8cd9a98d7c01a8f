#include "logic/auth_provider.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/ordered_json.h"
#include "core/privacy_keys.h"
#include "core/service_url.h"
#include "core/session_generation.h"
#include "core/storage_keys.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_primitives.h"
#include "domain/services/rest_network_access.h"
#include "logic/outbox.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "platform/secret_clipboard.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

AuthProvider::ShellHooks s_hooks;

void log(const QString &line)
{
    qInfo().noquote() << line;
}

// The stored private key's public half differs from the account's. A key in a form this client
// does not read is not called stale: nothing is known about it.
bool isStaleKey(const QString &privateKey, const QString &publicKey)
{
    const QByteArray own = QByteArray::fromBase64(privateKey.toLatin1());
    const QByteArray account = QByteArray::fromBase64(publicKey.toLatin1());
    if (own.size() != 32 || account.size() != 32)
        return false;
    try {
        return CryptoPrimitives::x25519PublicKey(own) != account;
    } catch (const std::exception &) {
        return false;
    }
}

std::shared_ptr<ProtectedStorage> storage()
{
    return ProtectedStorage::instance();
}

QJsonObject decodeObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError(u"FormatException: "_s + error.errorString());
    if (!document.isObject())
        throw AppError(u"FormatException: expected a JSON object"_s);
    return document.object();
}

// A JSON value as text: none when absent or null.
std::optional<QString> textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return std::nullopt;
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
        return value.toVariant().toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return std::nullopt;
}

std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toInteger();
}

QVariant variantOf(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

struct Answer
{
    int status = 0;
    QByteArray body;
};

// The whole answer; no HTTP answer at all throws NetworkError.
QCoro::Task<Answer> answerOf(QNetworkReply *reply)
{
    RestNetworkAccess::Answer whole = co_await RestNetworkAccess::wholeAnswer(reply);
    const Answer answer {whole.status, std::move(whole.body)};
    co_return answer;
}

QNetworkRequest serviceRequest(const QByteArray &path)
{
    return QNetworkRequest(QUrl::fromEncoded(ServiceUrl::baseUrl().toUtf8() + path, QUrl::StrictMode));
}

QByteArray bearer(const std::optional<QString> &token)
{
    return "Bearer " + token.value_or(QString()).toUtf8();
}

// The device list as the diagnostics may show it: no session token.
QString withoutSessionTokens(QJsonArray list)
{
    for (auto item = list.begin(); item != list.end(); ++item) {
        if (!item->isObject())
            continue;
        QJsonObject session = item->toObject();
        session.remove("session_token"_L1);
        *item = session;
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

using Entries = QList<std::pair<QString, QString>>;

// Writes the entries in order; a sign-out begun since `session` drops the rest, throwing.
QCoro::Task<void> storeForSession(SessionGeneration session, Entries entries)
{
    const std::shared_ptr<ProtectedStorage> store = storage();
    for (const auto &[key, value] : entries) {
        session.ensureCurrent();
        co_await store->write(key, value);
    }
}

// Detached storage write: nobody waits for it.
QCoro::Task<void> storeDetached(QString key, QString value)
{
    try {
        co_await storage()->write(key, value);
    } catch (const std::exception &e) {
        log(u"Ошибка сохранения пути аватарки: "_s + failureText(e));
    }
}

bool navigatorMounted()
{
    return s_hooks.hasMountedNavigator && s_hooks.hasMountedNavigator();
}

void clearContactCache()
{
    if (navigatorMounted() && s_hooks.clearContactProviderCache)
        s_hooks.clearContactProviderCache();
}

void callHook(const std::function<void()> &hook, const QString &failure)
{
    try {
        if (hook)
            hook();
    } catch (const std::exception &e) {
        log(failure + failureText(e));
    }
}

} // namespace

void AuthProvider::setShellHooks(ShellHooks hooks)
{
    s_hooks = std::move(hooks);
}

AuthProvider::AuthProvider(QObject *parent) : AuthProvider(nullptr, parent) {}

AuthProvider::AuthProvider(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , removeFile([](const QString &path) { return QFile::remove(path); })
    // An own manager ends the requests in flight with this object.
    , m_httpClient(network ? network : new RestNetworkAccess(this))
    , m_api(new ApiService(m_httpClient, this))
    , m_socket(SocketService::instance())
{
    // Queued: the refresh that was refused finishes before the sign-out asks for a token.
    QObject::connect(&ApiService::sessionEvents(), &ApiSessionEvents::refreshRefused, this,
                     &AuthProvider::onRefreshRefused, Qt::QueuedConnection);
}

AuthProvider::~AuthProvider() = default;

QString AuthProvider::displayName() const
{
    const QString full = QString(m_firstName.value_or(QString()) + u' ' + m_lastName.value_or(QString())).trimmed();
    if (!full.isEmpty())
        return full;
    if (m_username && !m_username->isEmpty())
        return *m_username;
    return u"User"_s;
}

QVariant AuthProvider::errorMessageValue() const { return variantOf(m_errorMessage); }
QVariant AuthProvider::userIdValue() const { return m_userId ? QVariant(*m_userId) : QVariant(); }
QVariant AuthProvider::usernameValue() const { return variantOf(m_username); }
QVariant AuthProvider::firstNameValue() const { return variantOf(m_firstName); }
QVariant AuthProvider::lastNameValue() const { return variantOf(m_lastName); }
QVariant AuthProvider::phoneValue() const { return variantOf(m_phone); }
QVariant AuthProvider::emailValue() const { return variantOf(m_email); }
QVariant AuthProvider::aboutValue() const { return variantOf(m_about); }
QVariant AuthProvider::publicKeyValue() const { return variantOf(m_publicKey); }
QVariant AuthProvider::avatarPathValue() const { return variantOf(m_avatarPath); }
QVariant AuthProvider::avatarUrlValue() const { return variantOf(m_avatarUrl); }

QVariantList AuthProvider::sessionsValue() const
{
    QVariantList list;
    for (const Session &session : m_sessions)
        list.append(session.toJson().toVariantMap());
    return list;
}

// Counted: an operation that ends while another one runs does not end that one's flag.
quint64 AuthProvider::beginLoading()
{
    ++m_busy;
    emit changed();
    return m_busyEpoch;
}

void AuthProvider::endLoading(quint64 busy)
{
    if (busy == m_busyEpoch && m_busy > 0)
        --m_busy;
    emit changed();
}

// --- sign-in ---

QCoro::Task<bool> AuthProvider::login(QString username, QString password, std::optional<QString> totpCode)
{
    const SessionGeneration session;
    const quint64 attempt = ++m_signInSteps;
    const quint64 busy = beginLoading();
    try {
        const QString deviceName = co_await m_api->getDeviceName();
        const QByteArray body = totpCode
            ? OrderedJson::object({{"username"_L1, username},
                                   {"password"_L1, password},
                                   {"device_name"_L1, deviceName},
                                   {"totp_code"_L1, *totpCode}})
            : OrderedJson::object(
                {{"username"_L1, username}, {"password"_L1, password}, {"device_name"_L1, deviceName}});
        QNetworkRequest request = serviceRequest("/auth/login");
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("X-Device-Name", deviceName.toUtf8());
        const Answer answer = co_await answerOf(m_httpClient->post(request, body));
        const QJsonObject json = decodeObject(answer.body);
        if (answer.status != 200)
            throw AppError(textForm(json.value("detail"_L1)).value_or(u"Ошибка запроса"_s));

        const QString accessToken = json.value("access_token"_L1).toString();
        const QString refreshToken = json.value("refresh_token"_L1).toString();
        const QString userId = textForm(json.value("user_id"_L1)).value_or(QString());
        claimSignIn(attempt, session, accessToken);
        const Entries entries {{StorageKeys::accessToken, accessToken},
                               {StorageKeys::refreshToken, refreshToken},
                               {StorageKeys::userId, userId}};
        co_await storeForSession(session, entries);
        setUserId(integerOf(json.value("user_id"_L1)));
        co_await checkAccountStatus();
        // A sign-in whose session ended meanwhile did not sign anyone in.
        session.ensureCurrent();
        finishSignIn(attempt);
    } catch (...) {
        releaseSignIn(attempt);
        endLoading(busy);
        throw;
    }
    endLoading(busy);
    co_return true;
}

QCoro::Task<void> AuthProvider::loginWithQrData(QString accessToken, QString refreshToken, QString userId,
                                                QString privateKey)
{
    const SessionGeneration session;
    const quint64 attempt = ++m_signInSteps;
    const quint64 busy = beginLoading();
    try {
        claimSignIn(attempt, session, accessToken);
        const Entries entries {{StorageKeys::accessToken, accessToken},
                               {StorageKeys::refreshToken, refreshToken},
                               {StorageKeys::userId, userId},
                               {StorageKeys::privateKey, privateKey}};
        co_await storeForSession(session, entries);
        bool ok = false;
        const qint64 id = userId.toLongLong(&ok);
        setUserId(ok ? std::optional(id) : std::nullopt);
        co_await checkAccountStatus();
        session.ensureCurrent();
        finishSignIn(attempt);
    } catch (const std::exception &e) {
        log(u"Ошибка авторизации по QR: "_s + failureText(e));
        releaseSignIn(attempt);
        endLoading(busy);
        throw;
    }
    endLoading(busy);
}

// Sign-ins that overlap (a QR approval landing while a password sign-in checks the account, or
// the other way round): the first to have its tokens holds, and one that was running when it took
// them stops here, before it stores anything; the service is told to end its session. A sign-in
// begun after the holder finished is a new one and takes over, as after any sign-in.
void AuthProvider::claimSignIn(quint64 attempt, const SessionGeneration &session, const QString &accessToken)
{
    if (m_signInHeld && m_signInHeld->session.isCurrent() && m_signInHeld->attempt != attempt &&
        (m_signInHeld->running || m_signInHeld->claimedAt > attempt)) {
        log(u"Вход уже выполнен другим способом: второй вход отменён"_s);
        endSessionDetached(accessToken);
        throw AppError(signInHeldText());
    }
    m_signInHeld = HeldSignIn{attempt, ++m_signInSteps, true, session};
}

void AuthProvider::finishSignIn(quint64 attempt)
{
    if (m_signInHeld && m_signInHeld->attempt == attempt)
        m_signInHeld->running = false;
}

void AuthProvider::releaseSignIn(quint64 attempt)
{
    if (m_signInHeld && m_signInHeld->attempt == attempt)
        m_signInHeld.reset();
}

QString AuthProvider::signInHeldText()
{
    return u"Вход уже выполнен"_s;
}

QCoro::Task<void> AuthProvider::endSessionDetached(QString accessToken)
{
    ApiService api;
    api.setLogoutTimeout(delays.serviceLogout);
    co_await api.logoutSession(accessToken);
}

QCoro::Task<bool> AuthProvider::tryAutoLogin()
{
    m_autoLoginUnanswered = false;
    std::optional<QString> token;
    try {
        token = co_await m_api->getAccessToken(true);
    } catch (const std::exception &e) {
        throw AppError(failureText(e) + u"+_aup_tal_1"_s);
    }
    m_autoLoginUnanswered = !token && m_api->refreshWentUnanswered();
    co_return token.has_value();
}

QCoro::Task<void> AuthProvider::refreshMe()
{
    co_await checkAccountStatus();
}

void AuthProvider::setUserId(std::optional<qint64> userId)
{
    m_userId = userId;
    LocalDbService::setOwner(userId);
}

QCoro::Task<void> AuthProvider::checkAccountStatus()
{
    const SessionGeneration session;
    try {
        const std::optional<QString> token = co_await m_api->getAccessToken();
        QNetworkRequest request = serviceRequest("/users/me");
        request.setRawHeader("Authorization", bearer(token));
        const Answer answer = co_await answerOf(m_httpClient->get(request));
        // A profile read before a sign-out is not the signed-out device's.
        if (answer.status == 200 && session.isCurrent()) {
            const QJsonObject me = decodeObject(answer.body);
            setUserId(integerOf(me.value("id"_L1)));
            m_username = textForm(me.value("username"_L1));
            m_firstName = textForm(me.value("first_name"_L1));
            m_lastName = textForm(me.value("last_name"_L1));
            m_phone = textForm(me.value("phone"_L1));
            m_email = textForm(me.value("email"_L1));
            m_about = textForm(me.value("about"_L1));
            m_publicKey = textForm(me.value("public_key"_L1));
            const std::optional<QString> avatarFileId = textForm(me.value("avatar_file_id"_L1));
            // The id is one path segment, whatever it holds.
            m_avatarUrl = avatarFileId ? std::optional(ServiceUrl::baseUrl() + u"/media/"_s +
                                                       QString::fromLatin1(QUrl::toPercentEncoding(*avatarFileId)))
                                       : std::nullopt;
            const std::shared_ptr<ProtectedStorage> store = storage();
            m_avatarPath = co_await store->read(StorageKeys::avatarPath);
            const QJsonValue key = me.value("public_key"_L1);
            m_hasPublicKey = key.isString() && !key.toString().isEmpty();
            const std::optional<QString> privateKey = co_await store->read(StorageKeys::privateKey);
            const bool hasPrivateKey = privateKey.has_value();
            // A key that is no longer the account's (new keys were made on another device) would
            // leave every new message unreadable here: it is recovered as a missing one is.
            const bool staleKey = hasPrivateKey && m_hasPublicKey && isStaleKey(*privateKey, key.toString());
            if (staleKey)
                log(u"Ключ этого устройства не подходит к открытому ключу аккаунта"_s);
            m_needsAccountSetup = !m_hasPublicKey;
            m_needsKeyRecovery = m_hasPublicKey && (!hasPrivateKey || staleKey);
        }
    } catch (const std::exception &e) {
        log(u"Ошибка проверки статуса: "_s + failureText(e));
        m_needsAccountSetup = false;
        m_needsKeyRecovery = false;
    }
    emit changed();
}

// --- real-time ---

QCoro::Task<void> AuthProvider::initRealtime()
{
    try {
        co_await m_socket.connect(m_api);
    } catch (const std::exception &e) {
        throw AppError(failureText(e));
    }
    // One more listener per successful call; the sign-out guard lets only the first one act.
    QObject::connect(&m_socket, &SocketService::messages, this, &AuthProvider::onFrame);
}

void AuthProvider::onFrame(const QJsonObject &frame)
{
    if (frame.value("type"_L1).toString() != "session_terminated"_L1)
        return;
    log(u"Сессия завершена"_s);
    logout();
}

void AuthProvider::onRefreshRefused()
{
    // Only a session of this run: at start-up a refused token simply leads to the sign-in.
    if (!m_userId || m_isLoggingOut)
        return;
    log(u"Сессия завершена: сервер отклонил обновление токена"_s);
    logout();
}

// --- account setup and keys ---

QCoro::Task<bool> AuthProvider::setupAccount(QString firstName, QString lastName, QString masterPassword,
                                             AccountDetails details)
{
    const SessionGeneration session;
    const quint64 busy = beginLoading();
    try {
        const std::optional<QString> token = co_await m_api->getAccessToken();
        // Stores the new private key at once: not after a sign-out.
        session.ensureCurrent();
        const QMap<QString, QString> security = co_await m_crypto.initAccountSecurity(masterPassword);
        // A key pair the device no longer holds must not become the account's.
        session.ensureCurrent();
        const QString publicKey = security.value(u"public_key"_s);
        const QByteArray body = OrderedJson::object({
            {"first_name"_L1, firstName},
            {"last_name"_L1, lastName},
            {"public_key"_L1, publicKey},
            {"encrypted_private_key"_L1, security.value(u"encrypted_private_key"_s)},
        });
        QNetworkRequest request = serviceRequest("/auth/setup-account");
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Authorization", bearer(token));
        const Answer answer = co_await answerOf(m_httpClient->post(request, body));
        session.ensureCurrent();
        m_publicKey = publicKey;
        if (answer.status != 200) {
            log(u"Ошибка настройки профиля: "_s + QString::fromUtf8(answer.body));
            endLoading(busy);
            co_return false;
        }
        // The service holds the new public key and its backup now: a failed profile update must
        // not send the user into a second setup with another key pair.
        // Named, not a braced temporary inside co_await: g++ 12 destroys such temporaries twice.
        const ApiService::ProfileUpdate profile {.username = m_username.value_or(QString()),
                                                 .firstName = firstName,
                                                 .lastName = lastName,
                                                 .phone = details.phone,
                                                 .email = details.email,
                                                 .about = details.about};
        try {
            co_await m_api->updateMe(profile);
        } catch (const std::exception &e) {
            log(u"Ошибка обновления профиля после настройки аккаунта: "_s + failureText(e));
        }
        session.ensureCurrent();
        m_needsAccountSetup = false;
        co_await checkAccountStatus();
        session.ensureCurrent();
        emit changed();
    } catch (const std::exception &e) {
        log(u"Ошибка сети: "_s + failureText(e));
        endLoading(busy);
        co_return false;
    }
    endLoading(busy);
    co_return true;
}

QCoro::Task<void> AuthProvider::resetKeys()
{
    // After a sign-out the stored keys may already be the next account's.
    const SessionGeneration session;
    try {
        ApiService api;
        co_await api.clearOtherSessions();
    } catch (const std::exception &e) {
        log(u"Error clearing other sessions on key reset: "_s + failureText(e));
    }

    session.ensureCurrent();
    const std::shared_ptr<ProtectedStorage> store = storage();
    co_await store->remove(StorageKeys::privateKey);

    try {
        session.ensureCurrent();
        const QMap<QString, QString> all = co_await store->readAll();
        for (auto it = all.keyBegin(); it != all.keyEnd(); ++it) {
            session.ensureCurrent();
            if (it->startsWith(StorageKeys::contactSharedKeyPrefix) || it->startsWith(StorageKeys::contactPublicKeyPrefix))
                co_await store->remove(*it);
        }
    } catch (const std::exception &e) {
        log(u"Error clearing cached contact keys in secure storage: "_s + failureText(e));
    }
    session.ensureCurrent();

    CryptoService::clearCache();
    // What was still on its way belongs to the session that ends here.
    Outbox::instance().clear();

    try {
        clearContactCache();
    } catch (...) {
    }
    m_needsKeyRecovery = false;
    emit changed();
}

// --- avatar ---

QCoro::Task<bool> AuthProvider::uploadAvatar(QString imagePath, std::optional<qint64> forUserId)
{
    const SessionGeneration session;
    try {
        // Read off the interface thread; the worker answers the bytes or why it could not. The
        // job is named: g++ 12 destroys a capturing lambda temporary inside co_await twice.
        const auto readImage = [imagePath] {
            QFile file(imagePath);
            if (!file.open(QIODevice::ReadOnly))
                return std::pair(QByteArray(), file.errorString());
            QByteArray bytes = file.readAll();
            // Only the header is looked at: a file that is no image never goes up as an avatar.
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            if (!reader.canRead())
                return std::pair(QByteArray(), QString(u"not an image: "_s + reader.errorString()));
            return std::pair(std::move(bytes), QString());
        };
        const std::pair<QByteArray, QString> image = co_await QtConcurrent::run(readImage);
        if (!image.second.isEmpty())
            throw AppError(image.second);
        const std::optional<QString> fileId = co_await m_api->uploadFile(image.first);
        if (!fileId)
            co_return false;
        // The next request reads the token again: after a sign-out it is the next account's.
        session.ensureCurrent();
        if (forUserId) {
            if (!co_await m_api->updateAvatarForUser(*fileId, *forUserId))
                co_return false;
        } else {
            if (!co_await m_api->updateAvatar(*fileId))
                co_return false;
            session.ensureCurrent();
            updateAvatarPath(imagePath);
        }
        co_await refreshMe();
        co_return true;
    } catch (const std::exception &e) {
        log(u"Ошибка обновления аватарки: "_s + failureText(e));
        co_return false;
    }
}

QCoro::Task<bool> AuthProvider::updateAvatar(QString imagePath)
{
    return uploadAvatar(std::move(imagePath), std::nullopt);
}

QCoro::Task<bool> AuthProvider::updateAvatarForUser(QString imagePath, qint64 userId)
{
    return uploadAvatar(std::move(imagePath), userId);
}

void AuthProvider::updateAvatarPath(const QString &imagePath)
{
    m_avatarPath = imagePath;
    storeDetached(StorageKeys::avatarPath, imagePath);
    emit changed();
}

// --- signed-in devices ---

QCoro::Task<void> AuthProvider::fetchSessions(bool silent)
{
    // Loads overlap (the device list polls); an answer older than one already shown is dropped,
    // so a poll sent before a session was ended cannot bring that device back.
    // A poll while a load is still out would only add one more request waiting on the same
    // silent service; the first tick after that load ends asks again.
    if (silent && m_sessionsLoadsRunning > 0)
        co_return;
    ++m_sessionsLoadsRunning;
    const quint64 load = ++m_sessionsLoadsStarted;
    // A list that lands after a sign-out is the last account's.
    const SessionGeneration session;
    std::optional<quint64> busy;
    if (!silent) {
        m_errorMessage.reset();
        busy = beginLoading();
    }
    try {
        const QJsonArray list = co_await m_api->getActiveSessions();
        log(u"Fetched sessions: "_s + withoutSessionTokens(list));
        QList<Session> sessions;
        sessions.reserve(list.size());
        for (const QJsonValue &item : list) {
            if (!item.isObject())
                throw AppError(u"Session: an item is not an object"_s);
            sessions.append(Session::fromJson(item.toObject()));
        }
        if (load > m_sessionsLoadApplied && session.isCurrent()) {
            m_sessionsLoadApplied = load;
            m_sessions = std::move(sessions);
            m_errorMessage.reset();
        }
    } catch (const std::exception &e) {
        if (!silent && load > m_sessionsLoadApplied && session.isCurrent())
            m_errorMessage = u"Произошла ошибка при загрузке сессий: "_s + failureText(e);
        log(u"Ошибка при загрузке сессий: "_s + failureText(e));
    }
    --m_sessionsLoadsRunning;
    if (busy)
        endLoading(*busy);
    else
        emit changed();
}

QCoro::Task<bool> AuthProvider::endSessions(std::optional<qint64> sessionId)
{
    // A second tap on the same device, or on ending all others, while the first request is out
    // would be refused (the session is gone by then) and show an error over what succeeded.
    if (sessionId ? m_endingSessions.contains(*sessionId) : m_endingOthers)
        co_return false;
    if (sessionId)
        m_endingSessions.insert(*sessionId);
    else
        m_endingOthers = true;
    const auto ended = qScopeGuard([this, sessionId] {
        if (sessionId)
            m_endingSessions.remove(*sessionId);
        else
            m_endingOthers = false;
    });
    const SessionGeneration session;
    try {
        bool ended = false;
        if (sessionId)
            ended = co_await m_api->revokeSession(*sessionId);
        else
            ended = co_await m_api->clearOtherSessions();
        if (ended) {
            co_await fetchSessions();
            co_return true;
        }
        if (!session.isCurrent())
            co_return false;
        m_errorMessage = sessionId ? u"Не удалось завершить сессию."_s : u"Не удалось завершить другие сессии."_s;
    } catch (const std::exception &e) {
        if (!session.isCurrent())
            co_return false;
        m_errorMessage = (sessionId ? u"Произошла ошибка при завершении сессии: "_s
                                    : u"Произошла ошибка при завершении других сессий: "_s)
            + failureText(e);
    }
    emit changed();
    co_return false;
}

QCoro::Task<bool> AuthProvider::revokeSession(qint64 sessionId)
{
    return endSessions(sessionId);
}

QCoro::Task<bool> AuthProvider::revokeAllOtherSessions()
{
    return endSessions(std::nullopt);
}

// --- sign-out ---

QCoro::Task<void> AuthProvider::logout()
{
    // A guard of its own: a session ended by the service during a sign-in, a setup or a device
    // list load must still sign out.
    if (m_isLoggingOut)
        co_return;
    m_isLoggingOut = true;
    // From here on nothing begun for the old session writes any more.
    SessionGeneration::beginSignOut();
    const auto ended = qScopeGuard([] { SessionGeneration::endSignOut(); });
    // Sends, edits and deletions still on their way stop here: none goes out on the next
    // account's socket.
    Outbox::instance().clear();

    // What is on screen goes first: the chat list and the notifications hold decrypted text, the
    // device list the account's other devices.
    m_busy = 0;
    ++m_busyEpoch;
    m_sessions.clear();
    m_errorMessage.reset();
    m_publicKey.reset();
    m_needsAccountSetup = false;
    m_needsKeyRecovery = false;
    m_hasPublicKey = false;
    emit changed();
    callHook(s_hooks.forgetChatList, u"Ошибка очистки списка чатов: "_s);
    callHook(s_hooks.closeNotifications, u"Ошибка закрытия уведомлений: "_s);
    callHook(s_hooks.forgetWallpaper, u"Ошибка сброса обоев: "_s);
    callHook(SecretClipboard::clearIfOurs, u"Ошибка очистки буфера обмена: "_s);

    try {
        ApiService api;
        api.setLogoutTimeout(delays.serviceLogout);
        co_await api.logoutCurrentUser();
    } catch (const std::exception &e) {
        log(u"Сервер не ответил на logout: "_s + failureText(e));
    }

    try {
        m_socket.disconnect();
    } catch (const std::exception &e) {
        log(u"Ошибка при отключении сокета: "_s + failureText(e));
    }

    std::optional<QString> themeMode;
    std::optional<QString> accentColor;
    try {
        themeMode = co_await storage()->read(StorageKeys::themeMode);
        accentColor = co_await storage()->read(StorageKeys::accentColor);
    } catch (const std::exception &e) {
        log(u"Ошибка чтения настроек темы: "_s + failureText(e));
    }

    bool erased = false;
    try {
        co_await storage()->deleteAll();
        erased = true;
    } catch (const std::exception &e) {
        log(u"Ошибка очистки защищенного хранилища: "_s + failureText(e));
    }
    if (!erased) {
        try {
            co_await storage()->remove(StorageKeys::accessToken);
            co_await storage()->remove(StorageKeys::refreshToken);
            co_await storage()->remove(StorageKeys::privateKey);
        } catch (const std::exception &e) {
            log(u"Ошибка удаления отдельных токенов: "_s + failureText(e));
        }
        // The rest one by one too: the chat keys, the user id and the paths are the account's.
        try {
            const QMap<QString, QString> left = co_await storage()->readAll();
            for (auto it = left.keyBegin(); it != left.keyEnd(); ++it) {
                if (*it != StorageKeys::themeMode && *it != StorageKeys::accentColor)
                    co_await storage()->remove(*it);
            }
        } catch (const std::exception &e) {
            log(u"Ошибка удаления отдельных ключей: "_s + failureText(e));
        }
    }

    try {
        CryptoService::clearCache();
    } catch (const std::exception &e) {
        log(u"Ошибка очистки кэша криптографии: "_s + failureText(e));
    }

    try {
        clearContactCache();
    } catch (const std::exception &e) {
        log(u"Error clearing contact provider cache: "_s + failureText(e));
    }

    try {
        const std::shared_ptr<Preferences> preferences = Preferences::instance();
        if (!preferences->clear()) {
            log(u"Ошибка очистки настроек: файл настроек не записан"_s);
            // The privacy switches say what others see: they must not outlive the account here.
            for (const QString &key : PrivacyKeys::all)
                preferences->remove(key);
        }
    } catch (const std::exception &e) {
        log(u"Ошибка очистки настроек: "_s + failureText(e));
    }

    try {
        co_await LocalDbService::instance()->closeDatabase();
    } catch (const std::exception &e) {
        log(u"Ошибка закрытия локальной базы данных: "_s + failureText(e));
    }

    setUserId(std::nullopt);
    m_username.reset();
    m_firstName.reset();
    m_lastName.reset();
    m_phone.reset();
    m_email.reset();
    m_about.reset();
    m_avatarPath.reset();
    m_avatarUrl.reset();
    try {
        if (themeMode)
            co_await storage()->write(StorageKeys::themeMode, *themeMode);
        if (accentColor)
            co_await storage()->write(StorageKeys::accentColor, *accentColor);
    } catch (const std::exception &e) {
        log(u"Ошибка записи настроек темы: "_s + failureText(e));
    }

    try {
        co_await deleteDatabaseFiles();
    } catch (const std::exception &e) {
        log(u"Ошибка удаления файлов БД: "_s + failureText(e));
    }

    m_isLoggingOut = false;
    emit changed();

    if (s_hooks.showLoginScreen)
        s_hooks.showLoginScreen();
}

QCoro::Task<void> AuthProvider::deleteDatabaseFiles()
{
    const QString folder = LocalDbService::databaseFolder();
    if (folder.isEmpty())
        throw AppError(u"no database folder"_s);
    const QDir dir(folder);
    const QString base = LocalDbService::fileName;
    QStringList paths {dir.filePath(base), dir.filePath(base + u"-journal"_s), dir.filePath(base + u"-wal"_s),
                       dir.filePath(base + u"-shm"_s)};
    // A damaged file set aside holds the same history.
    paths += LocalDbService::damagedFiles(folder);
    co_await QCoro::sleepFor(delays.databaseSettle);
    for (const QString &path : paths)
        co_await safeDelete(path);
    log(u"БАЗА ДАННЫХ УСПЕШНО УНИЧТОЖЕНА В ЦЕЛЯХ БЕЗОПАСНОСТИ"_s);
}

QCoro::Task<void> AuthProvider::safeDelete(QString path)
{
    if (!QFileInfo::exists(path))
        co_return;
    for (int attempt = 1; attempt <= deleteAttempts; ++attempt) {
        if (removeFile(path)) {
            log(u"Файл "_s + path + u" успешно удален"_s);
            co_return;
        }
        if (attempt < deleteAttempts)
            co_await QCoro::sleepFor(delays.deleteRetry);
    }
    try {
        co_await LocalDbService::deleteDatabase(path);
        log(u"Файл "_s + path + u" удален через слой базы данных"_s);
    } catch (const std::exception &e) {
        log(u"Не удалось удалить файл после 5 попыток: "_s + failureText(e));
        throw;
    }
}

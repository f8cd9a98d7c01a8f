/*
 * Runs the HTTP side of the local test service: TLS start-up, accounts, sessions with signed
 * access tokens, stored data, and a fault machinery that reshapes answers. Every request from
 * HttpFront goes through handle. handle records the request, then takes an injected fault or the
 * routed answer, then applies inflation, trickling, holding or delay in that order before
 * replying. Sessions are indexed by id and by the SHA-256 of their refresh token. endSession
 * removes both entries and closes that session's sockets. Accounts, sessions, messages, media and
 * downloads live in this object's maps.
 */
#include "dev_service_p.h"

#include "http_front.h"
#include "secrets.h"
#include "tls_identity.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocketServer>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace devservice {

bool pathMatches(const QString &pattern, const QString &path)
{
    if (pattern.endsWith(u'*'))
        return path.startsWith(QStringView(pattern).chopped(1));
    return pattern == path;
}

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    // Header names compare case-insensitively. The first match wins, and a missing header gives an
    // empty array.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonObject RecordedRequest::json() const
{
    // A body that is not a JSON object, such as a list or invalid text, yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

// The JWT signing key is random per instance, so tokens from an earlier instance never verify.
DevService::DevService(QObject *parent)
    : QObject(parent)
    , m_front(std::make_unique<HttpFront>())
    , m_jwtKey(randomBytes(32))
{
    m_settings.latestVersion = QStringLiteral(ZV_DEVSERVICE_CLIENT_VERSION);
    // The system account writes broadcasts; nobody can sign in as it.
    auto system = std::make_shared<Account>();
    system->id = 0;
    system->username = u"system"_s;
    system->firstName = u"Системные"_s;
    system->lastName = u"уведомления"_s;
    system->createdAt = now();
    m_accounts.insert(0, system);

    // The front hands each request, each socket upgrade check and each body-size decision back to
    // this object.
    m_front->setHandler([this](const HttpRequest &request, HttpFront::Reply reply) { handle(request, reply); });
    m_front->setUpgradeCheck([this](const HttpRequest &request) { return checkUpgrade(request); });
    m_front->setBodyLimit([this](const HttpRequest &request) { return bodyLimit(request); });
    connect(m_front->webSocketServer(), &QWebSocketServer::newConnection, this, &DevService::onWebSocket);
}

DevService::~DevService()
{
    // Each socket is disconnected from this object before its Connection is deleted, so no socket
    // signal reaches the service while it is being destroyed.
    for (Connection *connection : std::as_const(m_connections)) {
        if (connection->socket)
            connection->socket->disconnect(this);
        delete connection;
    }
}

bool DevService::start(quint16 port, const QString &dataDir)
{
    TlsIdentity identity;
    try {
        // A failure to build the certificates sets m_error and returns before anything listens.
        identity = makeTlsIdentity();
    } catch (const std::exception &e) {
        m_error = u"Не удалось создать сертификат: "_s + QString::fromUtf8(e.what());
        return false;
    }
    m_ca = identity.caCertificate;
    m_caPem = identity.caPem;
    if (!dataDir.isEmpty()) {
        if (!QDir().mkpath(dataDir)) {
            m_error = u"Не удалось создать папку "_s + dataDir;
            return false;
        }
        // QSaveFile writes to a temporary and replaces ca.pem only on commit, so a failed write
        // leaves any earlier file as it was.
        QSaveFile file(QDir(dataDir).filePath(u"ca.pem"_s));
        if (!file.open(QIODevice::WriteOnly) || file.write(m_caPem) != m_caPem.size() || !file.commit()) {
            m_error = u"Не удалось записать ca.pem в "_s + dataDir;
            return false;
        }
        // The path is recorded only after the file was fully written and committed.
        m_caFilePath = QDir(dataDir).filePath(u"ca.pem"_s);
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.serverCertificate);
    // The chain includes the CA, so a client that trusts only ca.pem can verify the server
    // certificate.
    tls.setLocalCertificateChain({identity.serverCertificate, identity.caCertificate});
    tls.setPrivateKey(identity.serverKey);
    // Clients are not asked for certificates.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)}); // no HTTP/2 here
    if (!m_front->listen(port, tls)) {
        m_error = m_front->errorString();
        return false;
    }
    return true;
}

quint16 DevService::port() const
{
    return m_front->port();
}

QUrl DevService::baseUrl() const
{
    return QUrl(u"https://127.0.0.1:%1"_s.arg(port()));
}

QSslCertificate DevService::caCertificate() const
{
    return m_ca;
}

QByteArray DevService::caPem() const
{
    return m_caPem;
}

QDateTime DevService::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QString DevService::isoTime(const QDateTime &time)
{
    // An invalid time gives an empty string, not a formatted one.
    if (!time.isValid())
        return {};
    // UTC without a zone, as the client expects from the service.
    return time.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
}

// ---- accounts and sessions ----

int DevService::createAccount(const AccountSpec &accountSpec)
{
    // The name is trimmed before the duplicate check, so " alice" collides with "alice" and is
    // stored as "alice".
    const QString username = accountSpec.username.trimmed();
    if (username.isEmpty() || userIdByName(username) != 0)
        return 0;
    int id = 0;
    if (accountSpec.id) {
        // An explicit id must be 1 or more and not yet taken; otherwise the account is refused
        // with 0.
        if (*accountSpec.id < 1 || m_accounts.contains(*accountSpec.id))
            return 0;
        id = *accountSpec.id;
    } else {
        // Without a given id, the next key after the highest is used, but never below 2. With only
        // the system account present this gives max(2, 1) = 2; with ids 0, 1 and 5 it gives 6.
        id = std::max(2, m_accounts.isEmpty() ? 2 : m_accounts.lastKey() + 1);
    }
    auto account = std::make_shared<Account>();
    account->id = id;
    account->username = username;
    // The password is hashed with the iteration count set at this moment.
    account->passwordHash = hashPassword(accountSpec.password, m_settings.passwordIterations);
    account->firstName = accountSpec.firstName;
    account->lastName = accountSpec.lastName;
    account->phone = accountSpec.phone;
    account->email = accountSpec.email;
    account->about = accountSpec.about;
    account->publicKey = accountSpec.publicKey;
    account->encryptedPrivateKey = accountSpec.encryptedPrivateKey;
    account->blocked = accountSpec.blocked;
    account->createdAt = now();
    // A TOTP account gets a fresh 20-byte secret, exposed in Base32 by totpSecret.
    if (accountSpec.totp)
        account->totpSecret = randomBytes(20);
    m_accounts.insert(id, account);
    return id;
}

QString DevService::totpSecret(int userId) const
{
    const auto account = m_accounts.value(userId);
    return account && !account->totpSecret.isEmpty() ? base32Encode(account->totpSecret) : QString();
}

QString DevService::currentTotpCode(int userId) const
{
    const auto account = m_accounts.value(userId);
    if (!account)
        return {};
    // Uses the active secret if there is one, else the pending one. When both are empty the result
    // is an empty string.
    const QByteArray secret = account->totpSecret.isEmpty() ? account->pendingTotpSecret : account->totpSecret;
    return secret.isEmpty() ? QString() : totpCode(secret, now().toSecsSinceEpoch());
}

bool DevService::accountExists(int userId) const
{
    return userId != 0 && m_accounts.contains(userId);
}

int DevService::userIdByName(const QString &username) const
{
    // Linear scan by exact name. Id 0 is skipped because 0 is also the "not found" answer.
    for (const auto &account : m_accounts) {
        if (account->id != 0 && account->username == username)
            return account->id;
    }
    return 0;
}

IssuedSession DevService::issueSession(int userId, const QString &deviceName)
{
    return openSession(userId, nullptr, deviceName);
}

static QString platformFrom(const QByteArray &userAgent)
{
    // The checks run in order (windows, linux, mac) on the lowercased agent, so the first hit
    // decides. An agent naming none leaves the platform empty.
    const QByteArray ua = userAgent.toLower();
    if (ua.contains("windows"))
        return u"windows"_s;
    if (ua.contains("linux"))
        return u"linux"_s;
    if (ua.contains("mac"))
        return u"macos"_s;
    return {};
}

IssuedSession DevService::openSession(int userId, const HttpRequest *request, const QString &deviceName)
{
    auto session = std::make_shared<Session>();
    // Session ids rise from 1 and are never reused within one instance.
    session->id = m_nextSessionId++;
    session->userId = userId;
    session->deviceName = deviceName;
    session->createdAt = now();
    session->lastActive = session->createdAt;
    if (request) {
        session->ipAddress = request->peer.toString();
        const QByteArray platform = request->header("X-Platform");
        session->platform = platform.isEmpty() ? platformFrom(request->header("User-Agent")) : QString::fromUtf8(platform);
        session->appName = QString::fromUtf8(request->header("X-App-Name"));
        session->appVersion = QString::fromUtf8(request->header("X-App-Version"));
    } else {
        session->ipAddress = u"127.0.0.1"_s;
    }
    IssuedSession issued;
    issued.sessionId = session->id;
    // Only the SHA-256 of the refresh token is kept. The plain token leaves in IssuedSession, and
    // m_refreshIndex maps the hash back to the session.
    issued.refreshToken = QString::fromLatin1(base64Url(randomBytes(32)));
    session->refreshHash = sha256(issued.refreshToken.toLatin1());
    m_refreshIndex.insert(session->refreshHash, session->id);
    m_sessions.insert(session->id, session);
    issued.accessToken = mintAccessToken(*session);
    return issued;
}

QString DevService::mintAccessToken(const Session &session)
{
    const qint64 issuedAt = now().toSecsSinceEpoch();
    // exp is iat plus the configured lifetime, so a zero or negative lifetime yields a token that
    // authenticateToken rejects at once. jti is random, so two tokens minted in the same second
    // still differ.
    const QJsonObject claims{
        {u"sub"_s, QString::number(session.userId)},
        {u"user_id"_s, session.userId},
        {u"sid"_s, session.id},
        {u"iat"_s, issuedAt},
        {u"exp"_s, issuedAt + m_settings.accessTokenLifetimeSecs},
        {u"jti"_s, randomHex(8)},
    };
    return signJwt(claims, m_jwtKey);
}

void DevService::endSession(qint64 sessionId, bool notify)
{
    // Taking the session out first makes a second call for the same id do nothing.
    const auto session = m_sessions.take(sessionId);
    if (!session)
        return;
    m_refreshIndex.remove(session->refreshHash);
    // The loop runs over a copy, so it is not disturbed if closeConnection changes m_connections.
    const QList<Connection *> connections = m_connections;
    for (Connection *connection : connections) {
        if (connection->sessionId != sessionId || !connection->socket)
            continue;
        // The notice goes out before the close, so it is queued on the socket first.
        if (notify)
            connection->socket->sendTextMessage(
                QString::fromUtf8(QJsonDocument(QJsonObject{{u"type"_s, u"session_terminated"_s}}).toJson(QJsonDocument::Compact)));
        closeConnection(connection, u"session ended"_s);
    }
}

QList<qint64> DevService::sessionIds(int userId) const
{
    QList<qint64> ids;
    for (const auto &session : m_sessions) {
        if (session->userId == userId)
            ids.append(session->id);
    }
    return ids;
}

bool DevService::setSessionLastActive(qint64 sessionId, const QDateTime &when)
{
    // An unknown session id changes nothing and answers false.
    const auto session = m_sessions.value(sessionId);
    if (!session)
        return false;
    session->lastActive = when.toUTC();
    return true;
}

std::optional<DevService::AuthContext> DevService::authenticateToken(const QString &token)
{
    // A token passes only if its signature verifies, exp lies in the future, sid names a live
    // session of the same user_id, and the account exists and is not blocked. Each success moves
    // the session's lastActive to now.
    const auto claims = verifyJwt(token, m_jwtKey);
    if (!claims)
        return std::nullopt;
    const QJsonValue exp = claims->value(u"exp"_s);
    if (!exp.isDouble() || qint64(exp.toDouble()) <= now().toSecsSinceEpoch())
        return std::nullopt;
    const auto session = m_sessions.value(qint64(claims->value(u"sid"_s).toDouble()));
    // A missing or non-integer user_id reads as -1.
    if (!session || session->userId != claims->value(u"user_id"_s).toInt(-1))
        return std::nullopt;
    const auto account = m_accounts.value(session->userId);
    if (!account || account->blocked)
        return std::nullopt;
    session->lastActive = now();
    return AuthContext{session->userId, session->id, account};
}

std::optional<DevService::AuthContext> DevService::authenticate(const HttpRequest &request)
{
    const QByteArray header = request.header("Authorization");
    // Only the exact "Bearer " prefix counts. The token is the rest of the header, trimmed.
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    return authenticateToken(QString::fromLatin1(header.mid(7).trimmed()));
}

// ---- request plumbing ----

qint64 DevService::bodyLimit(const HttpRequest &request) const
{
    // Only the two upload paths get the larger upload limit; every other body is capped at the
    // JSON limit.
    if (request.path == u"/media/v2/upload" || request.path == u"/media/copy")
        return m_settings.maxUploadBytes;
    return m_settings.maxJsonBodyBytes;
}

void DevService::handle(const HttpRequest &request, std::function<void(HttpResponse)> reply)
{
    // Authentication runs first for two reasons: the record carries the user id, and even a
    // faulted or held request moves the session's lastActive.
    const auto auth = authenticate(request);
    RecordedRequest record;
    record.method = QString::fromLatin1(request.method);
    record.path = request.path;
    record.target = request.target;
    record.query = request.query;
    record.headers = request.headers;
    record.body = request.body;
    record.userId = auth ? auth->userId : 0;
    m_requests.append(record);
    Q_EMIT requestRecorded(record);

    HttpResponse response;
    bool faulted = false;
    // Only the first matching fault in insertion order applies. Its count drops by one, and it is
    // removed on reaching zero; for example, failNext(p, 503, 2) fails two requests and the third
    // is routed normally.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (pathMatches(it->path, request.path)) {
            response = it->list ? HttpResponse::json(it->status, *it->list)
                                : HttpResponse::json(it->status, it->body.isEmpty() ? QJsonObject{{u"detail"_s, u"Injected fault"_s}} : it->body);
            if (--it->remaining <= 0)
                m_faults.erase(it);
            faulted = true;
            break;
        }
    }
    if (!faulted) {
        try {
            // Exceptions thrown while routing become a 500 answer instead of reaching the front.
            response = route(request, auth);
        } catch (const std::exception &e) {
            qWarning().noquote() << "devservice: internal error on" << request.path << e.what();
            response = HttpResponse::detail(500, u"Внутренняя ошибка"_s);
        }
    }
    qInfo().noquote() << "devservice:" << record.method << request.path << response.status;
    for (const Inflation &inflation : std::as_const(m_inflations)) {
        if (!pathMatches(inflation.pattern, request.path))
            continue;
        QByteArray &body = response.body;
        // A body that is not JSON is replaced by {} before padding. The padding goes just before
        // the last byte. room is the target minus the current size, so the result ends a little
        // above the target. For example, {} with bytes 20 gets room 18 and becomes 2 + 11 + 18 + 1
        // = 32 bytes. A list gets an extra {"padding":…} element instead.
        if (!body.startsWith('{') && !body.startsWith('['))
            body = "{}";
        const bool list = body.startsWith('[');
        const bool empty = body == "{}" || body == "[]";
        const qint64 room = std::max<qint64>(0, inflation.bytes - body.size());
        QByteArray padding = (empty ? "" : ",") + QByteArray(list ? "{" : "") + "\"padding\":\"" +
                             QByteArray(room, 'x') + '"' + QByteArray(list ? "}" : "");
        body.insert(body.size() - 1, padding);
        response.sendContentLength = inflation.contentLength;
    }
    // When several trickles match, the last one in the list sets the piece size and interval.
    for (const Trickle &trickle : std::as_const(m_trickles)) {
        if (pathMatches(trickle.pattern, request.path)) {
            response.chunkBytes = trickle.pieceBytes;
            response.chunkIntervalMs = trickle.intervalMs;
        }
    }

    // A held answer is already computed, so its release sends the state as it was on arrival.
    // Holding also takes precedence over any delay.
    for (const QString &pattern : std::as_const(m_holds)) {
        if (pathMatches(pattern, request.path)) {
            m_held.append({pattern, [reply, response] { reply(response); }});
            return;
        }
    }
    int delay = 0;
    // When several delays match, the longest one applies.
    for (const auto &[pattern, ms] : std::as_const(m_delays)) {
        if (pathMatches(pattern, request.path))
            delay = std::max(delay, ms);
    }
    if (delay > 0)
        QTimer::singleShot(delay, this, [reply, response] { reply(response); });
    else
        reply(response);
}

void DevService::failNext(const QString &path, int status, int count, const QJsonObject &body)
{
    m_faults.append(Fault{path, status, count, body, std::nullopt});
}

void DevService::failNextWithList(const QString &path, int status, const QJsonArray &list)
{
    m_faults.append(Fault{path, status, 1, {}, list});
}

void DevService::setDelay(const QString &path, int milliseconds)
{
    // Setting a path again replaces its delay. A value of 0 or less only clears it.
    m_delays.removeIf([&](const auto &entry) { return entry.first == path; });
    if (milliseconds > 0)
        m_delays.append({path, milliseconds});
}

void DevService::inflateAnswers(const QString &path, qint64 bytes, bool contentLength)
{
    // Setting a pattern again replaces its earlier target and Content-Length choice.
    m_inflations.removeIf([&](const Inflation &inflation) { return inflation.pattern == path; });
    m_inflations.append({path, bytes, contentLength});
}

void DevService::trickleAnswers(const QString &path, qint64 pieceBytes, int intervalMs)
{
    m_trickles.removeIf([&](const Trickle &trickle) { return trickle.pattern == path; });
    if (pieceBytes > 0)
        m_trickles.append({path, pieceBytes, intervalMs});
}

void DevService::holdAnswers(const QString &path)
{
    // Repeated holds on one pattern are stored once, so one releaseAnswers lifts them.
    if (!m_holds.contains(path))
        m_holds.append(path);
}

int DevService::releaseAnswers(const QString &path)
{
    // The hold is lifted first so later requests are answered directly. Answers are collected
    // before any is sent, so a send cannot disturb m_held while it is being walked; they go out in
    // arrival order.
    m_holds.removeAll(path);
    QList<HeldAnswer> released;
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->pattern == path) {
            released.append(std::move(*it));
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    for (const HeldAnswer &answer : std::as_const(released))
        answer.send();
    return int(released.size());
}

int DevService::heldAnswerCount(const QString &path) const
{
    return int(std::count_if(m_held.cbegin(), m_held.cend(),
                             [&](const HeldAnswer &answer) { return answer.pattern == path; }));
}

int DevService::connectionCount() const
{
    return m_front->acceptedCount();
}

void DevService::setRefuseConnections(bool refuse)
{
    // Repeated calls with the same value do nothing, so the front is neither closed nor resumed
    // twice.
    if (refuse == m_refusing)
        return;
    m_refusing = refuse;
    if (refuse) {
        m_front->close();
    } else if (!m_front->resume()) {
        qWarning().noquote() << "devservice: could not listen again:" << m_front->errorString();
    }
}

void DevService::setUnansweredUpgrades(bool unanswered)
{
    m_unansweredUpgrades = unanswered;
}

void DevService::clearFaults()
{
    m_faults.clear();
    m_delays.clear();
    m_inflations.clear();
    m_trickles.clear();
    // Held answers are released, not dropped, so waiting clients get their replies. The copy of
    // m_holds is needed because releaseAnswers removes entries from it.
    const QStringList held = m_holds;
    for (const QString &pattern : held)
        releaseAnswers(pattern);
    setRefuseConnections(false);
    m_unansweredUpgrades = false;
    m_lostConfirmations.clear();
    m_ignoredPrivateMessages.clear();
}

void DevService::loseConfirmations(int userId, int count)
{
    // Counts accumulate: two calls with 1 lose the next two confirmations.
    m_lostConfirmations[userId] += count;
}

void DevService::ignorePrivateMessages(int userId, int count)
{
    m_ignoredPrivateMessages[userId] += count;
}

void DevService::clearRecords()
{
    m_requests.clear();
    m_frames.clear();
    m_hangups.clear();
}

// ---- stored data ----

QList<StoredMessage> DevService::messagesBetween(int a, int b) const
{
    QList<StoredMessage> out;
    // Both directions are included, in ascending id order because m_messages is a map keyed by id.
    for (const StoredMessage &m : m_messages) {
        if ((m.senderId == a && m.receiverId == b) || (m.senderId == b && m.receiverId == a))
            out.append(m);
    }
    return out;
}

std::optional<StoredMessage> DevService::message(qint64 id) const
{
    const auto it = m_messages.constFind(id);
    if (it == m_messages.cend())
        return std::nullopt;
    return *it;
}

qint64 DevService::insertMessage(StoredMessage message)
{
    // Any id on the passed message is replaced by the next counter value. A missing timestamp
    // becomes now.
    message.id = m_nextMessageId++;
    if (!message.timestamp.isValid())
        message.timestamp = now();
    m_messages.insert(message.id, message);
    return message.id;
}

QString DevService::storeMedia(int ownerId, const QByteArray &data, const QString &fileName, const QString &purpose)
{
    auto media = std::make_shared<Media>();
    media->id = randomHex(16);
    media->ownerId = ownerId;
    media->data = data;
    media->fileName = fileName;
    media->purpose = purpose;
    m_media.insert(media->id, media);
    return media->id;
}

std::optional<QByteArray> DevService::mediaData(const QString &fileId) const
{
    const auto media = m_media.value(fileId);
    if (!media)
        return std::nullopt;
    return media->data;
}

void DevService::setMediaServing(const QString &fileId, const MediaServing &serving)
{
    m_mediaServing.insert(fileId, serving);
}

QUrl DevService::publishDownload(const QString &name, const QByteArray &data, const DownloadOptions &options)
{
    // Publishing under an existing name replaces the earlier file and options.
    m_downloads.insert(name, Download{data, options});
    QUrl url = baseUrl();
    url.setPath(u"/devservice/downloads/"_s + name);
    return url;
}

QString DevService::announceCall(int toUserId, const QString &receiverName)
{
    // Call ids count up within one instance: call-1, call-2 and so on.
    const QString callId = u"call-%1"_s.arg(m_nextCallId++);
    QJsonObject frame{{u"type"_s, u"call_created"_s}, {u"call_id"_s, callId}};
    if (!receiverName.isEmpty())
        frame.insert(u"receiver_name"_s, receiverName);
    pushFrame(toUserId, frame);
    qInfo().noquote() << "devservice: call" << callId << "announced to user" << toUserId;
    return callId;
}

QSet<int> DevService::chatPartners(int userId) const
{
    QSet<int> partners;
    for (const StoredMessage &m : m_messages) {
        if (m.senderId == userId)
            partners.insert(m.receiverId);
        else if (m.receiverId == userId)
            partners.insert(m.senderId);
    }
    // A message a user sent to themself would list them as their own partner; this removes them.
    partners.remove(userId);
    return partners;
}

int DevService::unreadCount(int readerId, int senderId) const
{
    int count = 0;
    for (const StoredMessage &m : m_messages) {
        if (m.senderId == senderId && m.receiverId == readerId && !m.readAt.isValid())
            ++count;
    }
    return count;
}

bool DevService::canReadMedia(int userId, const Media &media) const
{
    // Avatars are readable by anyone. Any other media is readable only by its owner or a listed
    // reader.
    return media.purpose == u"avatar" || media.ownerId == userId || media.readers.contains(userId);
}

void DevService::notifyUserUpdated(int userId)
{
    const QJsonObject frame{{u"type"_s, u"user_updated"_s}, {u"user_id"_s, userId}};
    // Only users who share at least one stored message with this user are told.
    for (int partner : chatPartners(userId))
        sendTo(partner, frame);
}

} // namespace devservice

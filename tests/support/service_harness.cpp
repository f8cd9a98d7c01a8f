/*
 * Wraps the in-process development service for tests. start() launches it, adds its CA to the
 * process's default TLS configuration and exports its address in ZV_SERVICE_URL, so it has to come
 * before any TLS connection or lookup of that variable. The other members create accounts with
 * optional X25519 key pairs, issue sessions, publish signed updates, push frames, set faults and
 * filter the requests and frames the service records. The wait helpers spin the event loop through
 * QTest::qWaitFor until a condition holds or the timeout passes.
 */
#include "service_harness.h"

#include "service_test_client.h"

#include <QJsonArray>
#include <QSslConfiguration>
#include <QTest>

#include <openssl/evp.h>

using namespace Qt::StringLiterals;
using devservice::RecordedFrame;
using devservice::RecordedRequest;

// The publisher key pair is made once per harness, so every update it signs carries the same
// publisher.
ServiceHarness::ServiceHarness(QObject *parent)
    : QObject(parent)
    , m_service(std::make_unique<devservice::DevService>())
    , m_publisher(devservice::UpdatePublisher::generate(QStringLiteral("Zanthorvale test publisher")))
{
    // Tests make many accounts; a light hash keeps them quick.
    m_service->settings().passwordIterations = 1000;
    // The service's record signals are forwarded as this harness's own.
    connect(m_service.get(), &devservice::DevService::requestRecorded, this, &ServiceHarness::requestRecorded);
    connect(m_service.get(), &devservice::DevService::frameRecorded, this, &ServiceHarness::frameRecorded);
}

ServiceHarness::~ServiceHarness() = default;

bool ServiceHarness::start()
{
    // On failure the error is logged and neither the TLS trust nor the environment variable is
    // set.
    if (!m_service->start(0)) {
        qWarning().noquote() << "ServiceHarness: service did not start:" << m_service->errorString();
        return false;
    }
    // Changing the default configuration makes every TLS socket created afterwards trust the
    // service's certificate.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(m_service->caCertificate());
    QSslConfiguration::setDefaultConfiguration(tls);
    // Any code that reads ZV_SERVICE_URL from now on gets this service's address.
    qputenv("ZV_SERVICE_URL", baseUrlText().toUtf8());
    return true;
}

QUrl ServiceHarness::baseUrl() const
{
    return m_service->baseUrl();
}

QString ServiceHarness::baseUrlText() const
{
    return m_service->baseUrl().toString();
}

QUrl ServiceHarness::socketUrl(const QString &accessToken) const
{
    QUrl url(u"wss://127.0.0.1:%1/ws"_s.arg(m_service->port()));
    url.setQuery(u"token="_s + accessToken);
    return url;
}

QUrl ServiceHarness::qrSocketUrl(const QString &roomId) const
{
    QUrl url(u"wss://127.0.0.1:%1/ws/qr"_s.arg(m_service->port()));
    url.setQuery(u"room_id="_s + roomId);
    return url;
}

// Answers a fresh X25519 pair as Base64 of the 32 raw bytes of each key; if generation or either
// export fails, both strings stay empty.
ServiceHarness::KeyPair ServiceHarness::generateKeyPair()
{
    KeyPair pair;
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (!key)
        return pair;
    QByteArray priv(32, '\0'), pub(32, '\0');
    size_t privLen = 32, pubLen = 32;
    if (EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char *>(priv.data()), &privLen) == 1
        && EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(pub.data()), &pubLen) == 1) {
        pair.privateKey = QString::fromLatin1(priv.toBase64());
        pair.publicKey = QString::fromLatin1(pub.toBase64());
    }
    // The key is freed after a failed export too; only a failed generation returns earlier, with
    // nothing to free.
    EVP_PKEY_free(key);
    return pair;
}

ServiceHarness::TestUser ServiceHarness::createUser(const UserOptions &options)
{
    devservice::AccountSpec accountSpec;
    // Without a given username one is numbered from this harness's counter: user1 for the first
    // such user, then user2.
    accountSpec.username = options.username.isEmpty() ? u"user%1"_s.arg(++m_userCounter) : options.username;
    accountSpec.password = options.password;
    accountSpec.firstName = options.firstName;
    accountSpec.lastName = options.lastName;
    accountSpec.publicKey = options.publicKey;
    accountSpec.encryptedPrivateKey = options.encryptedPrivateKey;
    accountSpec.totp = options.totp;
    accountSpec.blocked = options.blocked;
    // An admin always gets id 1, whatever id was asked for; broadcast() looks for that id.
    accountSpec.id = options.admin ? std::optional<int>(1) : options.id;
    TestUser user;
    // Keys are made only when asked for and no public key was given; with a given public key the
    // user's private key stays empty.
    if (options.withKeys && accountSpec.publicKey.isEmpty()) {
        const KeyPair pair = generateKeyPair();
        accountSpec.publicKey = pair.publicKey;
        user.privateKey = pair.privateKey;
    }
    user.id = m_service->createAccount(accountSpec);
    // A failed creation is only logged; the user is still returned with its other fields filled.
    if (!user.id)
        qWarning().noquote() << "ServiceHarness: could not create" << accountSpec.username;
    user.username = accountSpec.username;
    user.password = accountSpec.password;
    user.publicKey = accountSpec.publicKey;
    // The TOTP secret is read for whatever id the service answered.
    user.totpSecret = m_service->totpSecret(user.id);
    return user;
}

QString ServiceHarness::totpCode(const TestUser &user) const
{
    return m_service->currentTotpCode(user.id);
}

bool ServiceHarness::setLastActive(qint64 sessionId, const QDateTime &when)
{
    return m_service->setSessionLastActive(sessionId, when);
}

devservice::IssuedSession ServiceHarness::signIn(const TestUser &user, const QString &deviceName)
{
    return m_service->issueSession(user.id, deviceName);
}

QUrl ServiceHarness::publishUpdate(const QString &version, const QByteArray &installer,
                                   const devservice::DownloadOptions &options, const QString &fileName)
{
    // The installer is signed with this harness's publisher key for that version before being
    // published.
    return publishUpdateFile(version, m_publisher.sign(installer, version), options, fileName);
}

QUrl ServiceHarness::publishUpdateFile(const QString &version, const QByteArray &file,
                                       const devservice::DownloadOptions &options, const QString &fileName)
{
    const QUrl url = m_service->publishDownload(fileName, file, options);
    // Each publish overwrites the latest version and download URL, so only the last one published
    // is offered.
    m_service->settings().latestVersion = version;
    m_service->settings().downloadUrl = url.toString();
    return url;
}

void ServiceHarness::postFrame(int fromUserId, const QJsonObject &frame)
{
    m_service->postFrameAs(fromUserId, frame);
}

void ServiceHarness::pushFrame(int toUserId, const QJsonObject &frame)
{
    m_service->pushFrame(toUserId, frame);
}

int ServiceHarness::broadcast(const QString &text, const QList<int> &userIds)
{
    // The broadcast goes out as account 1, created as an admin on first use, in an HTTP POST with
    // a new session for it; the HTTP status is answered.
    constexpr int adminId = 1;
    if (!m_service->accountExists(adminId))
        createUser({.firstName = u"Администратор"_s, .admin = true});
    const QString token = m_service->issueSession(adminId, u"Admin panel"_s).accessToken;
    QJsonObject body{{u"content"_s, text}};
    // An empty userIds list leaves user_ids out of the body.
    if (!userIds.isEmpty()) {
        QJsonArray ids;
        for (int id : userIds)
            ids.append(id);
        body.insert(u"user_ids"_s, ids);
    }
    return TestHttp(baseUrl()).postJson(u"/admin/broadcast"_s, body, token).status;
}

void ServiceHarness::sendChatDeleted(int toUserId, int contactId)
{
    pushFrame(toUserId, QJsonObject{{u"type"_s, u"chat_deleted"_s}, {u"contact_id"_s, contactId}});
}

void ServiceHarness::sendCallCreated(int toUserId, const QString &callId, const QString &receiverName)
{
    QJsonObject frame{{u"type"_s, u"call_created"_s}, {u"call_id"_s, callId}};
    // receiver_name is sent only when it is not empty.
    if (!receiverName.isEmpty())
        frame.insert(u"receiver_name"_s, receiverName);
    pushFrame(toUserId, frame);
}

void ServiceHarness::sendUserUpdated(int toUserId, int aboutUserId)
{
    pushFrame(toUserId, QJsonObject{{u"type"_s, u"user_updated"_s}, {u"user_id"_s, aboutUserId}});
}

void ServiceHarness::failNext(const QString &path, int status, int count, const QJsonObject &body)
{
    m_service->failNext(path, status, count, body);
}

void ServiceHarness::setDelay(const QString &path, int milliseconds)
{
    m_service->setDelay(path, milliseconds);
}

void ServiceHarness::inflateAnswers(const QString &path, qint64 bytes, bool contentLength)
{
    m_service->inflateAnswers(path, bytes, contentLength);
}

void ServiceHarness::trickleAnswers(const QString &path, qint64 pieceBytes, int intervalMs)
{
    m_service->trickleAnswers(path, pieceBytes, intervalMs);
}

void ServiceHarness::holdAnswers(const QString &path)
{
    m_service->holdAnswers(path);
}

int ServiceHarness::releaseAnswers(const QString &path)
{
    return m_service->releaseAnswers(path);
}

bool ServiceHarness::waitForHeld(const QString &path, int count, int timeoutMs)
{
    // Met once at least count answers are held on that path, not exactly count.
    return waitUntil([&] { return m_service->heldAnswerCount(path) >= count; }, timeoutMs);
}

void ServiceHarness::dropSockets(int userId)
{
    m_service->dropSockets(userId);
}

void ServiceHarness::setRefuseConnections(bool refuse)
{
    m_service->setRefuseConnections(refuse);
}

void ServiceHarness::setAccessTokenLifetime(qint64 seconds)
{
    m_service->settings().accessTokenLifetimeSecs = seconds;
}

QList<RecordedRequest> ServiceHarness::requests() const
{
    return m_service->requests();
}

QList<RecordedRequest> ServiceHarness::requests(const QString &method, const QString &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_service->requests()) {
        // A request counts when its method is equal and pathMatches accepts its path against the
        // given path.
        if (r.method == method && devservice::pathMatches(path, r.path))
            out.append(r);
    }
    return out;
}

QList<RecordedFrame> ServiceHarness::frames(const QString &type) const
{
    QList<RecordedFrame> out;
    for (const RecordedFrame &f : m_service->frames()) {
        // An empty type matches every frame.
        if (type.isEmpty() || f.frame.value(u"type"_s).toString() == type)
            out.append(f);
    }
    return out;
}

void ServiceHarness::clearRecords()
{
    m_service->clearRecords();
}

bool ServiceHarness::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

std::optional<RecordedRequest> ServiceHarness::waitForRequest(const QString &method, const QString &path, int timeoutMs)
{
    std::optional<RecordedRequest> found;
    // The condition is checked again on each poll; the last matching request is kept, and the
    // result stays empty if the time runs out.
    waitUntil([&] {
        const auto matching = requests(method, path);
        if (!matching.isEmpty())
            found = matching.last();
        return found.has_value();
    }, timeoutMs);
    return found;
}

std::optional<RecordedFrame> ServiceHarness::waitForFrame(const QString &type, int fromUserId, int timeoutMs)
{
    std::optional<RecordedFrame> found;
    waitUntil([&] {
        // Keeps the last frame of that type from that user, or from any user when fromUserId is 0.
        for (const RecordedFrame &f : frames(type)) {
            if (fromUserId == 0 || f.userId == fromUserId)
                found = f;
        }
        return found.has_value();
    }, timeoutMs);
    return found;
}

bool ServiceHarness::waitForSockets(int userId, int count, int timeoutMs)
{
    // Met once the user has at least count open sockets.
    return waitUntil([&] { return m_service->openSocketCount(userId) >= count; }, timeoutMs);
}

/*
 * Drives ApiService, its request layer RestNetworkAccess, ContactRepository and UpdateClient
 * against the local test service over TLS. An in-memory protected store is installed as the
 * process-wide instance, and tests "sign in" by writing a session's tokens straight into it. init
 * reinstalls that store, empties it and clears injected faults and the request record. The tests
 * cover when the access token is refreshed and how concurrent refreshes are shared, and what each
 * method does on failure: raise, answer false or answer none. They also cover the exact requests
 * sent and the idle, slowness and size limits of the request layer. Those limits are process-wide
 * and are set for one test at a time through LimitFor; small local fakes stand in for a failing
 * store, a full disk and a server that drops an upload.
 */
#include "await_task.h"
#include "push_source.h"
#include "service_harness.h"
#include "task_errors.h"
#include "test_jwt.h"

#include "core/app_error.h"
#include "core/storage_keys.h"
#include "data/repositories/contact_repository.h"
#include "domain/services/api_service.h"
#include "domain/services/media_stream.h"
#include "domain/services/rest_network_access.h"
#include "domain/services/update_client.h"
#include "platform/device_info.h"
#include "platform/protected_storage.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTest>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using zvtest::errorOf;

// A store whose every read fails. The unreachable co_return makes the method a coroutine, so the
// exception is stored in the task and raised where the task is awaited, not when it is created.
class FailingStorage : public MemoryProtectedStorage
{
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw AppError(u"Secret Service unavailable"_s);
        co_return std::nullopt;
    }
};

// A store on a full disk: it reads, but every write fails.
class FullStorage : public MemoryProtectedStorage
{
public:
    // Set to false to let writes through to the in-memory base store.
    bool full = true;
    // While full, every write throws a disk-full AppError before storing anything; otherwise the
    // value goes to the base store.
    QCoro::Task<void> write(QString key, QString value) override
    {
        if (full)
            throw AppError(u"Не удалось записать защищённое хранилище: No space left on device"_s);
        co_await MemoryProtectedStorage::write(std::move(key), std::move(value));
    }
};

// The four reading methods whose failure raises a fixed message per method; used as a data column
// by readingMethodsRaise.
enum class Read
{
    getMe,
    getUserById,
    getPrivacySettings,
    getActiveSessions
};

// One request of each kind of failure behaviour, and of each client that builds its own.
enum class Call
{
    getMe,
    getUserById,
    getChatHistory,
    getActiveSessions,
    clearOtherSessions,
    updatePrivacySettings,
    getUserByUsername,
    getRemoteFileSizeAndName,
    uploadFileStream,
    uploadFile,
    downloadFileAsStream,
    logoutCurrentUser,
    fetchChatContacts,
    fetchContactById,
    checkUpdate
};

// Sets a process-wide limit of the request layer for one test and puts it back afterwards.
template <typename T> class LimitFor
{
public:
    // Reads the current value through the getter before setting the new one. The destructor puts
    // it back even when a failed QCOMPARE returns early, so one test's limit never reaches the
    // next.
    LimitFor(T (*get)(), void (*set)(T), T value) : m_set(set), m_old(get()) { set(value); }
    ~LimitFor() { m_set(m_old); }

private:
    // Setter used again by the destructor to put the old value back.
    void (*m_set)(T);
    T m_old;
};

// A plain HTTP server on 127.0.0.1 that takes part of an upload's body on its first connection
// and then closes it unanswered, as a service closing a kept-alive connection does: the network
// library sends the body again from its start on a new connection, where this server reads it
// whole and answers.
class ResendingUploadServer : public QObject
{
public:
    // Once the first connection has at least this many body bytes, it is closed without an answer.
    qint64 firstPart = 0; // body bytes the first connection takes
    // Incremented for each accepted socket; the socket's number decides whether it is the one that
    // gets closed.
    int connections = 0;

    bool listen()
    {
        // Connected before listening so that no connection is missed; the loop serves every socket
        // waiting when the signal fires.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket, ++connections);
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/upload"_s.arg(m_server.serverPort())); }

private:
    // Each socket has its own state, held in shared pointers captured by the read handler: the
    // head read so far, the body bytes counted, and the announced length.
    void serve(QTcpSocket *socket, int number)
    {
        // Parented to the server object so the sockets are deleted with it.
        socket->setParent(this);
        auto head = std::make_shared<QByteArray>();
        // Stays -1 until the blank line that ends the head has come; from then on it counts body
        // bytes received.
        auto body = std::make_shared<qint64>(-1); // -1 until the head has come
        auto length = std::make_shared<qint64>(0);
        const auto take = [this, socket, number, head, body, length] {
            const QByteArray data = socket->readAll();
            if (*body < 0) {
                head->append(data);
                const qsizetype end = head->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // The header value starts after the 15 characters of "content-length:"; for
                // example "Content-Length: 3145728" gives 3145728 once trimmed.
                for (const QByteArray &line : head->left(end).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        *length = line.mid(15).trimmed().toLongLong();
                }
                *body = head->size() - end - 4;
            } else {
                *body += data.size();
            }
            // The first connection closes as soon as it holds firstPart body bytes, whatever the
            // announced length.
            if (number == 1 && *body >= firstPart) {
                socket->disconnectFromHost();
            } else if (*body >= *length && *length > 0) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n{}");
                socket->disconnectFromHost();
                *length = 0;
            }
        };
        // The socket is the context object, so the handler goes away when the socket does.
        QObject::connect(socket, &QIODevice::readyRead, socket, take);
    }

    QTcpServer m_server;
};

} // namespace

// Needed so that Read and Call can be columns of test data.
Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(Call)

// ApiService against the local service over TLS.
class TstApiService : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    // Installed as the process-wide protected store in initTestCase and again in init, after tests
    // that install another one.
    std::shared_ptr<MemoryProtectedStorage> m_storage = std::make_shared<MemoryProtectedStorage>();
    ServiceHarness::TestUser m_user;
    ServiceHarness::TestUser m_other;

    // Reads the store's map directly, not through ApiService; an absent key gives an empty string.
    QString stored(const QString &key) const { return m_storage->values.value(key); }

    // Signs m_user in on a new session and stores its tokens, minted with the given lifetime.
    void signIn(qint64 lifetimeSecs = 15 * 60)
    {
        // The lifetime applies only to this sign-in. It is put back to 15 minutes so that tokens
        // minted later by a refresh have the normal lifetime.
        m_harness.setAccessTokenLifetime(lifetimeSecs);
        const devservice::IssuedSession session = m_harness.signIn(m_user);
        m_harness.setAccessTokenLifetime(15 * 60);
        m_storage->values.insert(StorageKeys::accessToken, session.accessToken);
        m_storage->values.insert(StorageKeys::refreshToken, session.refreshToken);
    }

    // Refreshes that carried the given refresh token. An exchange abandoned by an earlier test
    // may still reach the service late, so counts that matter look at the token.
    qsizetype refreshCount(const QString &refreshToken) const
    {
        qsizetype count = 0;
        for (const auto &r : m_harness.requests(u"POST"_s, u"/auth/refresh"_s))
            count += r.json().value(u"refresh_token"_s).toString() == refreshToken;
        return count;
    }

    // A default record when nothing matched, so the caller's comparison fails instead of reading
    // past the end of an empty list.
    devservice::RecordedRequest lastRequest(const QString &method, const QString &path) const
    {
        const auto matching = m_harness.requests(method, path);
        return matching.isEmpty() ? devservice::RecordedRequest{} : matching.last();
    }

    // What the call ended in: "error: " and the message, "none", "ended" (a call that answers
    // nothing), "value", or "still running" after a few seconds.
    QString outcomeOf(Call call, const QString &fileId = u"f1"_s)
    {
        // A fresh ApiService for each call. awaitTask throws std::runtime_error when the task is
        // still not done after limitMs, which is read as "still running".
        constexpr int limitMs = 5000;
        ApiService api;
        // A short sign-out timeout keeps a held or trickled logout well inside the limit.
        api.setLogoutTimeout(200ms);
        const auto value = [](bool some) { return some ? u"value"_s : u"none"_s; };
        try {
            switch (call) {
            case Call::getMe:
                awaitTask(api.getMe(), limitMs);
                return u"value"_s;
            case Call::getUserById:
                awaitTask(api.getUserById(m_other.id), limitMs);
                return u"value"_s;
            case Call::getChatHistory:
                awaitTask(api.getChatHistory(m_other.id, std::nullopt, 0, 20), limitMs);
                return u"value"_s;
            case Call::getActiveSessions:
                awaitTask(api.getActiveSessions(), limitMs);
                return u"value"_s;
            case Call::clearOtherSessions:
                return value(awaitTask(api.clearOtherSessions(), limitMs));
            case Call::updatePrivacySettings:
                return value(awaitTask(api.updatePrivacySettings({}), limitMs));
            case Call::getUserByUsername:
                return value(awaitTask(api.getUserByUsername(m_other.username), limitMs).has_value());
            case Call::getRemoteFileSizeAndName:
                return value(awaitTask(api.getRemoteFileSizeAndName(fileId), limitMs).first.has_value());
            case Call::uploadFileStream: {
                QBuffer body;
                body.setData(QByteArray(3000, 'u'));
                body.open(QIODevice::ReadOnly);
                // A 3000-byte body from memory, sent as a file named a.bin.
                return value(awaitTask(api.uploadFileStream(&body, body.size(), u"a.bin"_s, {}, u"file"_s), limitMs)
                                 .has_value());
            }
            case Call::uploadFile:
                return value(awaitTask(api.uploadFile("avatar bytes"), limitMs).has_value());
            case Call::downloadFileAsStream:
                awaitTask(api.downloadFileAsStream(fileId), limitMs);
                return u"value"_s;
            case Call::logoutCurrentUser:
                awaitTask(api.logoutCurrentUser(), limitMs);
                return u"ended"_s;
            case Call::fetchChatContacts:
                awaitTask(ContactRepository().fetchChatContacts(), limitMs);
                return u"value"_s;
            case Call::fetchContactById:
                awaitTask(ContactRepository().fetchContactById(m_other.id), limitMs);
                return u"value"_s;
            case Call::checkUpdate:
                return value(awaitTask(UpdateClient().checkUpdate(u"linux"_s), limitMs).has_value());
            }
        } catch (const AppError &e) {
            return u"error: "_s + e.message();
        } catch (const std::runtime_error &) {
            return u"still running"_s;
        }
        // Reached only for a value outside the enumeration.
        return {};
    }

private slots:
    void initTestCase()
    {
        // Fewer password hashing rounds, set before the service starts, keep the many sign-ins
        // quick.
        m_harness.service().settings().passwordIterations = 1000;
        QVERIFY(m_harness.start());
        // Also done in init, because some tests install a failing or full store in its place.
        ProtectedStorage::setInstance(m_storage);
        m_user = m_harness.createUser();
        m_other = m_harness.createUser();
    }

    void init()
    {
        ProtectedStorage::setInstance(m_storage);
        m_storage->values.clear();
        m_harness.service().clearFaults();
        m_harness.clearRecords();
    }

    // --- the access token ---

    void noTokenStoredAnswersNone()
    {
        // With no token stored there is nothing to send or refresh, and no request leaves the
        // client.
        ApiService api;
        QCOMPARE(awaitTask(api.getAccessToken(true)), std::nullopt);
        QVERIFY(m_harness.requests().isEmpty());
    }

    void malformedTokenRaises()
    {
        // Text that cannot be read as a token raises "Invalid token" before any request.
        m_storage->values.insert(StorageKeys::accessToken, u"not.a-token"_s);
        ApiService api;
        QCOMPARE(errorOf(api.getAccessToken()), u"Invalid token"_s);
        QVERIFY(m_harness.requests().isEmpty());
    }

    void unreadableStorageRaisesTheFixedMessage()
    {
        // A failing read is reported with the fixed message and its error code, never with the
        // store's own text.
        ProtectedStorage::setInstance(std::make_shared<FailingStorage>());
        ApiService api;
        QCOMPARE(errorOf(api.getAccessToken()),
                 u"Критическая ошибка инициализации внутренних библиотек.\n Приложение не может продолжить "
                 u"работу. "
                 u"\n Обратитесь к разработчику. \n Код ошибки: _apis_gat_1"_s);
    }

    void freshTokenIsUsedAsItIs()
    {
        // Signed in with the default 15 minutes, so the stored token is still fresh and no refresh
        // is sent.
        signIn();
        ApiService api;
        QCOMPARE(awaitTask(api.getAccessToken()), stored(StorageKeys::accessToken));
        QCOMPARE(refreshCount(stored(StorageKeys::refreshToken)), 0);
    }

    void expiringTokenIsRefreshed()
    {
        signIn(60); // less than two minutes left
        const QString oldRefresh = stored(StorageKeys::refreshToken);
        const QString oldAccess = stored(StorageKeys::accessToken);
        ApiService api;
        const std::optional<QString> token = awaitTask(api.getAccessToken());
        // A token only 60 seconds from expiry is replaced. The new pair is stored and the old
        // refresh token is sent once.
        QVERIFY(token && *token != oldAccess);
        QCOMPARE(*token, stored(StorageKeys::accessToken));
        QVERIFY(stored(StorageKeys::refreshToken) != oldRefresh);
        const auto refreshes = m_harness.requests(u"POST"_s, u"/auth/refresh"_s);
        QCOMPARE(refreshes.size(), 1);
        // The refresh body holds only the refresh token, and the request carries no Authorization
        // header.
        QCOMPARE(refreshes[0].body, "{\"refresh_token\":\"" + oldRefresh.toUtf8() + "\"}");
        QCOMPARE(refreshes[0].header("Authorization"), QByteArray());
        // The new token is accepted by the service, and the refreshing flag is off again
        // afterwards.
        QCOMPARE(awaitTask(api.getMe()).value(u"username"_s).toString(), m_user.username);
        QVERIFY(!api.isRefreshing());
    }

    void refusedRefreshAnswersNone()
    {
        // A lifetime of 0 makes the stored token expire at once, so the next read must refresh.
        signIn(0);
        m_harness.failNext(u"/auth/refresh"_s, 401);
        ApiService api;
        QCOMPARE(awaitTask(api.getAccessToken()), std::nullopt);
        QCOMPARE(refreshCount(stored(StorageKeys::refreshToken)), 1);
        // A 401 from the service is a refusal: the refresh counts as answered, unlike the
        // unreachable case.
        QVERIFY(!api.refreshWentUnanswered()); // the service answered: no
    }

    // No connection to the service at all: none, told apart from a refusal.
    void unreachableServiceLeavesTheRefreshUnanswered()
    {
        signIn(0);
        const QString oldRefresh = stored(StorageKeys::refreshToken);
        m_harness.setRefuseConnections(true);
        ApiService api;
        // With connections refused, the answer is none and refreshWentUnanswered is set. A refusal
        // by the service leaves that flag false.
        QCOMPARE(awaitTask(api.getAccessToken(), 10000), std::nullopt);
        QVERIFY(api.refreshWentUnanswered());
        m_harness.setRefuseConnections(false);
        // Once connections are allowed again, the same old refresh token still works. The failed
        // attempt had not spent it, and the stored pair is replaced.
        QVERIFY(awaitTask(api.getAccessToken(), 10000));
        QVERIFY(!api.refreshWentUnanswered());
        QVERIFY(stored(StorageKeys::refreshToken) != oldRefresh);
    }

    void refreshTimesOut()
    {
        signIn(0);
        const QString oldAccess = stored(StorageKeys::accessToken);
        // The service delays its refresh answer by 10 seconds, far past the 100 ms refresh
        // timeout.
        m_harness.setDelay(u"/auth/refresh"_s, 10000);
        ApiService api;
        api.setRefreshTimeout(100ms);
        QCOMPARE(awaitTask(api.getAccessToken(), 5000), std::nullopt);
        // A timed-out refresh stores nothing, clears the refreshing flag and counts as unanswered.
        QCOMPARE(stored(StorageKeys::accessToken), oldAccess);
        QVERIFY(!api.isRefreshing());
        QVERIFY(api.refreshWentUnanswered());
    }

    // A refresh spends the stored refresh token, so it is not tried while the store cannot keep
    // the new pair: once it can again, the same token still refreshes.
    void fullStoreSpendsNoRefreshToken()
    {
        signIn(0);
        auto full = std::make_shared<FullStorage>();
        // The full store starts with the signed-in tokens, so only its writes fail.
        full->values = m_storage->values;
        ProtectedStorage::setInstance(full);
        const QString refreshToken = full->values.value(StorageKeys::refreshToken);
        ApiService api;
        // No refresh request is sent while the new pair could not be stored.
        QCOMPARE(awaitTask(api.getAccessToken()), std::nullopt);
        QCOMPARE(refreshCount(refreshToken), 0);

        // With the disk writable again, the same refresh token is sent once and replaced.
        full->full = false;
        QVERIFY(awaitTask(api.getAccessToken()).has_value());
        QCOMPARE(refreshCount(refreshToken), 1);
        QVERIFY(full->values.value(StorageKeys::refreshToken) != refreshToken);
    }

    void concurrentCallersShareOneRefresh()
    {
        signIn(0);
        const QString oldRefresh = stored(StorageKeys::refreshToken);
        // A 100 ms delay keeps the first refresh in flight while the other four callers start.
        m_harness.setDelay(u"/auth/refresh"_s, 100);
        ApiService a, b, c;
        // All start before the first answer arrives.
        auto t1 = a.getAccessToken();
        auto t2 = a.getAccessToken();
        auto t3 = b.getAccessToken();
        auto t4 = c.getAccessToken(true);
        // Five callers on three services, with and without the true argument and through
        // refreshToken(), all start before the answer. One refresh request carries the old token,
        // and the new refresh token is never sent.
        auto t5 = c.refreshToken();
        const QList<std::optional<QString>> tokens{awaitTask(std::move(t1)), awaitTask(std::move(t2)),
                                                   awaitTask(std::move(t3)), awaitTask(std::move(t4))};
        QVERIFY(awaitTask(std::move(t5)));
        QCOMPARE(refreshCount(oldRefresh), 1);
        QCOMPARE(refreshCount(stored(StorageKeys::refreshToken)), 0);
        for (const auto &token : tokens)
            QCOMPARE(token, std::optional(stored(StorageKeys::accessToken)));
        QCOMPARE(awaitTask(b.getMe()).value(u"username"_s).toString(), m_user.username);
    }

    void waitersAreReleasedWhenTheRefreshingServiceGoes()
    {
        signIn(0);
        // A 10-second delay keeps the leader's refresh in flight when the leader is destroyed.
        m_harness.setDelay(u"/auth/refresh"_s, 10000);
        auto leader = std::make_unique<ApiService>();
        ApiService waiter;
        auto abandoned = leader->getAccessToken();
        auto waiting = waiter.getAccessToken();
        // The waiter is released with none well within 5 seconds, instead of waiting for a leader
        // that no longer exists.
        leader.reset();
        QCOMPARE(awaitTask(std::move(waiting), 5000), std::nullopt);
        // Removing the delay lets the next refresh be answered at once.
        m_harness.service().clearFaults();
        QVERIFY(awaitTask(waiter.getAccessToken(true))); // the next refresh is not blocked
    }

    void logoutSendsTheStoredTokenUnrefreshed()
    {
        // The stored token has already expired, yet logout sends it as it is: no refresh is tried
        // first.
        signIn(0);
        ApiService api;
        awaitTask(api.logoutCurrentUser());
        const auto logout = m_harness.requests(u"POST"_s, u"/auth/logout"_s);
        QCOMPARE(logout.size(), 1);
        QCOMPARE(logout[0].header("Authorization"), "Bearer " + stored(StorageKeys::accessToken).toUtf8());
        QCOMPARE(refreshCount(stored(StorageKeys::refreshToken)), 0);
    }

    // --- failure kinds ---

    void yesNoAnswersFalseOnOtherStatus()
    {
        signIn();
        ApiService api;
        // A 500 answer to a yes-or-no method gives false, not an exception.
        m_harness.failNext(u"/users/me/avatar"_s, 500);
        QVERIFY(!awaitTask(api.updateAvatar(u"f1"_s)));
        const devservice::RecordedRequest sent = lastRequest(u"PUT"_s, u"/users/me/avatar"_s);
        QCOMPARE(sent.method, u"PUT"_s);
        QCOMPARE(sent.body, QByteArray("{\"avatar_file_id\":\"f1\"}"));
        QCOMPARE(sent.header("Authorization"), "Bearer " + stored(StorageKeys::accessToken).toUtf8());
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));

        // Every privacy flag is sent, and the ones not set in the argument go out as false.
        QVERIFY(awaitTask(api.updatePrivacySettings({.showEmail = true, .showLastOnline = true})));
        QCOMPARE(lastRequest(u"PUT"_s, u"/users/me/privacy"_s).body,
                 QByteArray("{\"show_email\":true,\"show_phone\":false,\"show_avatar\":false,"
                            "\"show_about\":false,\"show_last_online\":true}"));
    }

    void yesNoPassesTransportErrors()
    {
        signIn();
        ApiService api;
        m_harness.setRefuseConnections(true);
        // A transport failure still raises NetworkError even from a yes-or-no method; only answers
        // from the service become false.
        QVERIFY_THROWS_EXCEPTION(NetworkError, awaitTask(api.clearOtherSessions()));
    }

    void readingMethodsRaise_data()
    {
        QTest::addColumn<Read>("read");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Each reading method raises its own fixed message for any failing status; "*" in a path
        // matches one segment.
        QTest::newRow("me") << Read::getMe << u"/users/me"_s << 500
                            << u"Не удалось получить данные пользователя"_s;
        QTest::newRow("user") << Read::getUserById << u"/users/*"_s << 404
                              << u"Не удалось получить информацию о пользователе"_s;
        QTest::newRow("privacy") << Read::getPrivacySettings << u"/users/me/privacy"_s << 401
                                 << u"Не удалось получить настройки конфиденциальности"_s;
        QTest::newRow("sessions") << Read::getActiveSessions << u"/auth/sessions"_s << 500
                                  << u"Не удалось загрузить список сессий"_s;
    }

    void readingMethodsRaise()
    {
        QFETCH(Read, read);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, message);
        signIn();
        ApiService api;
        const auto run = [&] {
            switch (read) {
            case Read::getMe:
                return errorOf(api.getMe());
            case Read::getUserById:
                return errorOf(api.getUserById(m_other.id));
            case Read::getPrivacySettings:
                return errorOf(api.getPrivacySettings());
            case Read::getActiveSessions:
                return errorOf(api.getActiveSessions());
            }
            return QString();
        };
        // The same call first runs unfaulted and must succeed, so the message compared next comes
        // from the injected fault.
        QCOMPARE(run(), QString()); // the real answer reads
        m_harness.failNext(path, status);
        QCOMPARE(run(), message);
    }

    // The history's answer is its decoded object whatever the status; the conversation reads it.
    void historyIsReadWhateverTheStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        // Even a 500 or 401 body comes back as the answer instead of raising; reading the fields
        // is left to the conversation.
        QTest::newRow("500 with a detail") << 500 << QJsonObject{{u"detail"_s, u"Сбой"_s}};
        QTest::newRow("401 with a detail") << 401 << QJsonObject{{u"detail"_s, u"Not authenticated"_s}};
        QTest::newRow("404 with a page")
            << 404 << QJsonObject{{u"messages"_s, QJsonArray{QJsonObject{{u"id"_s, 5}}}}, {u"anchor_id"_s, 5}};
    }
    void historyIsReadWhateverTheStatus()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        signIn();
        ApiService api;
        m_harness.failNext(u"/messages/history/*"_s, status, 1, body);
        QCOMPARE(awaitTask(api.getChatHistory(m_other.id, std::nullopt, 0, 20)), body);
    }

    void historyRequest()
    {
        signIn();
        ApiService api;
        // Arguments after the peer id: anchor 7, 5 after it and 20 before it.
        const QJsonObject page = awaitTask(api.getChatHistory(m_other.id, 7, 5, 20));
        QVERIFY(page.value(u"messages"_s).isArray());
        // Traced: these become limit_before=20, limit_after=5 and anchor_id=7, in that order,
        // after v2_pagination=true.
        QCOMPARE(lastRequest(u"GET"_s, u"/messages/history/*"_s).target,
                 "/messages/history/" + QByteArray::number(m_other.id) +
                     "?v2_pagination=true&limit_before=20&limit_after=5&anchor_id=7");
    }

    void sessionsCarryTheDeviceName()
    {
        signIn();
        ApiService api;
        const QJsonArray sessions = awaitTask(api.getActiveSessions());
        QVERIFY(!sessions.isEmpty());
        // The session list request names this computer in X-Device-Name, and getDeviceName answers
        // the same name.
        QCOMPARE(lastRequest(u"GET"_s, u"/auth/sessions"_s).header("X-Device-Name"),
                 DeviceInfo::computerName().toUtf8());
        QCOMPARE(awaitTask(api.getDeviceName()), DeviceInfo::computerName());
    }

    void neverFailingMethodsAnswerNone()
    {
        signIn();
        ApiService api;
        // With connections refused, each of these methods answers none or an empty pair, and
        // logout ends, with no exception.
        m_harness.setRefuseConnections(true);
        QCOMPARE(awaitTask(api.getUserByUsername(m_other.username)), std::nullopt);
        const auto [size, name] = awaitTask(api.getRemoteFileSizeAndName(u"abc"_s));
        QVERIFY(!size && !name);
        QCOMPARE(awaitTask(api.copyMediaOnServer(u"abc"_s, m_other.id)), std::nullopt);
        PushSource body;
        body.push("x");
        // A one-byte body that was never ended; the upload fails before it could need more.
        QCOMPARE(awaitTask(api.uploadFileStream(&body, 1, u"a.enc"_s, {}, u"file"_s)), std::nullopt);
        awaitTask(api.logoutCurrentUser()); // does not throw
    }

    // --- profile ---

    void updateMeSendsTrimmedOptionalFields()
    {
        signIn();
        ApiService api;
        const QJsonObject me = awaitTask(api.updateMe({.username = m_user.username,
                                                       .firstName = u" Анна"_s,
                                                       .lastName = u"Ли"_s,
                                                       .phone = u"   "_s,
                                                       .email = u" a@example.org "_s,
                                                       .about = QString()}));
        // The returned object is the service's answer, so the first name still has its leading
        // space.
        QCOMPARE(me.value(u"first_name"_s).toString(), u" Анна"_s);
        // The first name keeps its leading space while the email is trimmed. An all-space phone
        // and an empty about go out as JSON null.
        QCOMPARE(lastRequest(u"PUT"_s, u"/users/me"_s).body,
                 "{\"username\":\"" + m_user.username.toUtf8() +
                     "\",\"first_name\":\" Анна\",\"last_name\":\"Ли\",\"phone\":null,"
                     "\"email\":\"a@example.org\",\"about\":null}");
    }

    void updateMeFailureMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("message");
        // The service's detail becomes the message when there is one; otherwise the fixed English
        // fallback is used.
        QTest::newRow("detail") << 400 << QJsonObject{{u"detail"_s, u"Имя пользователя занято"_s}}
                                << u"Имя пользователя занято"_s;
        QTest::newRow("no detail") << 500 << QJsonObject{{u"error"_s, u"x"_s}}
                                   << u"Failed to update profile"_s;
    }

    void updateMeFailureMessages()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, message);
        signIn();
        m_harness.failNext(u"/users/me"_s, status, 1, body);
        ApiService api;
        QCOMPARE(errorOf(api.updateMe({.username = m_user.username})), message);
    }

    // --- users ---

    void userByNameSendsNoTokenAndOneSegment()
    {
        // A username that would climb the path if sent as it is.
        const auto odd = m_harness.createUser({.username = u"../admin"_s});
        signIn();
        ApiService api;
        const std::optional<Contact> contact = awaitTask(api.getUserByUsername(odd.username));
        QVERIFY(contact);
        QCOMPARE(contact->id(), qint64(odd.id));
        QCOMPARE(contact->username(), odd.username);
        const devservice::RecordedRequest sent = lastRequest(u"GET"_s, u"/users/by-username/*"_s);
        // Sent as one percent-encoded segment and without a token.
        QCOMPARE(sent.target, QByteArray("/users/by-username/..%2Fadmin"));
        QCOMPARE(sent.header("Authorization"), QByteArray());

        m_harness.clearRecords();
        // ".." is refused without any request. The unknown name does reach the service and answers
        // none, which makes the one request counted below.
        QCOMPARE(awaitTask(api.getUserByUsername(u".."_s)), std::nullopt);
        QCOMPARE(awaitTask(api.getUserByUsername(u"nobody-here"_s)), std::nullopt);
        QCOMPARE(m_harness.requests(u"GET"_s, u"/users/*"_s).size(), 1); // ".." never leaves the client
    }

    // --- media ---

    void uploadAnswers_data()
    {
        // 200 comes from the real service. The other rows inject an answer whose body has file_id
        // "injected": 201 still yields that id, while 400, 413 and 500 yield none.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("201") << 201 << true;
        QTest::newRow("400") << 400 << false;
        QTest::newRow("413") << 413 << false;
        QTest::newRow("500") << 500 << false;
    }

    void uploadAnswers()
    {
        QFETCH(int, status);
        QFETCH(bool, success);
        signIn();
        if (status != 200)
            m_harness.failNext(u"/media/v2/upload"_s, status, 1, {{u"file_id"_s, u"injected"_s}});
        // A repeating byte pattern, so a piece stored out of place would not match.
        QByteArray content(300 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7);
        // Half is ready at the start, the rest arrives while the request is on its way.
        PushSource body;
        body.push(content.left(100 * 1024));
        // The rest is pushed, and the body ended, on a later turn of the event loop, while the
        // request is already being sent.
        QTimer::singleShot(0, &body, [&] {
            body.push(content.mid(100 * 1024));
            body.end();
        });
        QList<std::pair<qint64, qint64>> progress;
        ApiService api;
        const std::optional<QString> fileId = awaitTask(api.uploadFileStream(
            &body, content.size(), u"видео.enc"_s,
            [&](qint64 sent, qint64 total) {
                progress.append({sent, total});
            },
            u"video"_s));
        QCOMPARE(fileId.has_value(), success);
        if (status == 200)
            QCOMPARE(m_harness.service().mediaData(*fileId), std::optional(content));
        if (status == 201)
            QCOMPARE(*fileId, u"injected"_s);
        QVERIFY(!progress.isEmpty());
        // The total includes the multipart framing, so it exceeds the file's size, and the last
        // report covers all of it.
        QVERIFY(progress.last().second > content.size());
        QCOMPARE(progress.last().first, progress.last().second);
        const devservice::RecordedRequest sent = m_harness.requests(u"POST"_s, u"/media/v2/upload"_s).last();
        QVERIFY(sent.header("Content-Type").startsWith("multipart/form-data; boundary="));
        QVERIFY(sent.body.contains(QByteArray("name=\"file\"; filename=\"" + u"видео.enc"_s.toUtf8() + '"')));
        // The purpose field comes after the file's last bytes in the body.
        QVERIFY(sent.body.indexOf("name=\"purpose\"\r\n\r\nvideo\r\n") >
                sent.body.indexOf(content.right(64)));
    }

    // --- limits of the request layer ---

    // The connection opened ahead is the one the next request travels on: no second handshake.
    void preconnectedConnectionCarriesTheNextRequest()
    {
        const int before = m_harness.service().connectionCount();
        RestNetworkAccess network;
        network.preconnect(m_harness.baseUrl());
        // Preconnecting opens exactly one connection.
        QTRY_COMPARE(m_harness.service().connectionCount(), before + 1);
        QNetworkRequest request(QUrl(m_harness.baseUrlText() + u"/auth/refresh"_s));
        request.setRawHeader("Content-Type", "application/json");
        const RestNetworkAccess::Answer answer =
            awaitTask(RestNetworkAccess::wholeAnswer(network.post(request, R"({"refresh_token":"x"})")));
        // 401, because "x" is no valid refresh token; the count shows the request used the open
        // connection.
        QCOMPARE(answer.status, 401);
        QCOMPARE(m_harness.service().connectionCount(), before + 1);
    }

    // A service that keeps its answer back, or lets it out a few bytes at a time, ends every
    // request after the idle limit, each the way its kind fails.
    void silentAnswersEnd_data()
    {
        QTest::addColumn<bool>("trickled");
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("path");
        // Each row gives the outcome outcomeOf must report, with "stalled" replaced in the test by
        // the exact idle or slow error text.
        QTest::addColumn<QString>("outcome"); // "stalled": the idle or slow error of the request layer
        const QString stalled = u"stalled"_s;
        for (const bool trickled : {false, true}) {
            const char *const how = trickled ? "trickled" : "held";
            QTest::addRow("reading, %s", how) << trickled << Call::getMe << u"/users/me"_s << stalled;
            QTest::addRow("user, %s", how) << trickled << Call::getUserById << u"/users/*"_s << stalled;
            QTest::addRow("history, %s", how) << trickled << Call::getChatHistory << u"/messages/history/*"_s
                                              << stalled;
            QTest::addRow("sessions, %s", how) << trickled << Call::getActiveSessions << u"/auth/sessions"_s
                                               << stalled;
            QTest::addRow("yes/no, %s", how) << trickled << Call::clearOtherSessions
                                             << u"/auth/sessions/clear-others"_s << stalled;
            QTest::addRow("yes/no with a body, %s", how) << trickled << Call::updatePrivacySettings
                                                         << u"/users/me/privacy"_s << stalled;
            // Never-failing calls answer none and sign-out simply ends; the chat list raises its
            // own network message instead of the request layer's text.
            QTest::addRow("never failing, %s", how) << trickled << Call::getUserByUsername
                                                    << u"/users/by-username/*"_s << u"none"_s;
            QTest::addRow("file size, %s", how) << trickled << Call::getRemoteFileSizeAndName
                                                << u"/media/size/*"_s << u"none"_s;
            QTest::addRow("streamed upload, %s", how) << trickled << Call::uploadFileStream
                                                      << u"/media/v2/upload"_s << u"none"_s;
            QTest::addRow("avatar upload, %s", how) << trickled << Call::uploadFile << u"/media/v2/upload"_s
                                                    << stalled;
            // Only a held download is checked here, because a trickled one already has its headers
            // and streams its body.
            if (!trickled) // a trickled body: trickledDownloadsEnd
                QTest::addRow("download, %s", how) << trickled << Call::downloadFileAsStream << u"/media/*"_s
                                                   << stalled;
            QTest::addRow("sign-out, %s", how) << trickled << Call::logoutCurrentUser << u"/auth/logout"_s
                                               << u"ended"_s;
            QTest::addRow("chat list, %s", how)
                << trickled << Call::fetchChatContacts << u"/users/chats"_s
                << u"error: Нет доступа к сети. Проверте подключение к интернету."_s;
            QTest::addRow("contact, %s", how) << trickled << Call::fetchContactById << u"/users/*"_s << stalled;
            QTest::addRow("update check, %s", how) << trickled << Call::checkUpdate << u"/check-update"_s
                                                   << stalled;
        }
    }

    void silentAnswersEnd()
    {
        QFETCH(bool, trickled);
        QFETCH(Call, call);
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        signIn();
        // An idle window of 300 ms in which at least 64 bytes must move.
        const LimitFor<std::chrono::milliseconds> idle(&RestNetworkAccess::idleTimeout,
                                                       &RestNetworkAccess::setIdleTimeout, 300ms);
        const LimitFor<qint64> enough(&RestNetworkAccess::minMovedBytes, &RestNetworkAccess::setMinMovedBytes, 64);
        if (outcome == u"stalled"_s)
            outcome = u"error: "_s + (trickled ? u"Сервер отвечает слишком медленно: за 0.3 с пришло меньше 64 байт"_s
                                              : u"Сервер не отвечает: за 0.3 с не пришло ни байта"_s);
        if (trickled) {
            // Long enough that it cannot come whole before the limit, a byte every 40 ms.
            m_harness.inflateAnswers(path, 2000);
            m_harness.trickleAnswers(path, 1, 40);
        } else {
            m_harness.holdAnswers(path);
        }
        QElapsedTimer took;
        took.start();
        QCOMPARE(outcomeOf(call), outcome);
        // The request must end near the limit, not after the whole trickled answer.
        QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
        if (!trickled)
            QCOMPARE(m_harness.service().heldAnswerCount(path), 1);
    }

    // A download whose body trickles ends with the slow error instead of going on for as long as
    // the service likes, whichever way it is read; what came is a part of the file, never shown
    // as all of it.
    void trickledDownloadsEnd_data()
    {
        QTest::addColumn<bool>("installer");
        QTest::newRow("media, read beside the interface thread") << false;
        QTest::newRow("update installer") << true;
    }

    void trickledDownloadsEnd()
    {
        QFETCH(bool, installer);
        signIn();
        const LimitFor<std::chrono::milliseconds> idle(&RestNetworkAccess::idleTimeout,
                                                       &RestNetworkAccess::setIdleTimeout, 300ms);
        const LimitFor<qint64> enough(&RestNetworkAccess::minMovedBytes, &RestNetworkAccess::setMinMovedBytes, 64);
        const QByteArray data(4000, 'z');
        const QString slow = u"Сервер отвечает слишком медленно: за 0.3 с пришло меньше 64 байт"_s;
        QElapsedTimer took;
        took.start();
        if (installer) {
            devservice::DownloadOptions trickle;
            trickle.chunkBytes = 1;
            trickle.chunkIntervalMs = 40;
            // The installer download is written into a memory buffer and fails with the slow
            // error, keeping only part of the file.
            const QUrl address = m_harness.service().publishDownload(u"setup.bin"_s, data, trickle);
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            UpdateClient client;
            QCOMPARE(errorOf(client.download(address.toString(), &out, {}, std::make_shared<DownloadCancel>())),
                     slow);
            QVERIFY(out.data().size() < data.size());
        } else {
            const QString fileId = m_harness.service().storeMedia(m_user.id, data, u"a.bin"_s, u"file"_s);
            devservice::MediaServing trickle;
            trickle.chunkBytes = 1;
            trickle.chunkIntervalMs = 40;
            m_harness.service().setMediaServing(fileId, trickle);
            ApiService api;
            // The media download is read from its stream as pieces arrive until the stream
            // finishes. It ends with TimeoutError, the slow error text and less than the whole
            // file.
            ApiService::Download download = awaitTask(api.downloadFileAsStream(fileId));
            QByteArray received;
            QVERIFY(ServiceHarness::waitUntil([&] {
                received += download.body()->readAll();
                return download.body()->isFinished();
            }, 5000));
            QCOMPARE(download.body()->error(), QNetworkReply::TimeoutError);
            QCOMPARE(download.body()->errorString(), slow);
            QVERIFY(received.size() < data.size());
        }
        QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
    }

    // The idle limit ends only a request on which too little moves: a download arriving slowly
    // but steadily goes on, and the token refresh keeps its own limit.
    void movingTransfersGoOn()
    {
        signIn(0);
        const LimitFor<std::chrono::milliseconds> idle(&RestNetworkAccess::idleTimeout,
                                                       &RestNetworkAccess::setIdleTimeout, 300ms);
        const LimitFor<qint64> enough(&RestNetworkAccess::minMovedBytes, &RestNetworkAccess::setMinMovedBytes,
                                      2048);
        // The refresh answers after 600 ms, twice the idle limit, and still succeeds: it has its
        // own limit.
        m_harness.setDelay(u"/auth/refresh"_s, 600);
        ApiService api;
        QVERIFY(awaitTask(api.getAccessToken(), 5000).has_value());
        m_harness.setDelay(u"/auth/refresh"_s, 0);

        const QByteArray data(12 * 1024, 'z');
        const QString fileId = m_harness.service().storeMedia(m_user.id, data, u"a.bin"_s, u"file"_s);
        devservice::MediaServing slowly;
        slowly.chunkBytes = 1024;
        // 1024 bytes every 100 ms is about 3 KiB per 300 ms window, above the 2048 needed, so the
        // 12 KiB arrive in about 1.2 seconds with no error.
        slowly.chunkIntervalMs = 100; // about four times the limit in all
        m_harness.service().setMediaServing(fileId, slowly);
        ApiService::Download download = awaitTask(api.downloadFileAsStream(fileId));
        QByteArray received;
        QVERIFY(ServiceHarness::waitUntil([&] {
            received += download.body()->readAll();
            return download.body()->isFinished() && download.body()->bytesAvailable() == 0;
        }));
        QCOMPARE(download.body()->error(), QNetworkReply::NoError);
        QCOMPARE(received, data);
    }

    // An answer far larger than any real one is refused once it passes the bound, whether it
    // announces its length or not.
    void oversizedAnswersAreRefused_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("contentLength");
        QTest::addColumn<QString>("outcome");
        // The refusal names the 64 KiB bound that the test sets.
        const QString refused = u"error: Ответ сервера больше 65536 байт и не принят"_s;
        for (const bool length : {true, false}) {
            const char *const with = length ? "with its length" : "without a length";
            QTest::addRow("user, %s", with) << Call::getUserById << u"/users/*"_s << length << refused;
            QTest::addRow("history, %s", with)
                << Call::getChatHistory << u"/messages/history/*"_s << length << refused;
            QTest::addRow("sessions, %s", with) << Call::getActiveSessions << u"/auth/sessions"_s << length
                                                << refused;
            QTest::addRow("never failing, %s", with)
                << Call::getUserByUsername << u"/users/by-username/*"_s << length << u"none"_s;
            QTest::addRow("contact, %s", with) << Call::fetchContactById << u"/users/*"_s << length << refused;
            QTest::addRow("update check, %s", with)
                << Call::checkUpdate << u"/check-update"_s << length << refused;
        }
    }

    void oversizedAnswersAreRefused()
    {
        QFETCH(Call, call);
        QFETCH(QString, path);
        QFETCH(bool, contentLength);
        QFETCH(QString, outcome);
        signIn();
        const LimitFor<qint64> bound(&RestNetworkAccess::maxAnswerBytes, &RestNetworkAccess::setMaxAnswerBytes,
                                     64 * 1024);
        // A normal-size answer must pass first, so the refusal below comes from the 4 MiB
        // inflation alone.
        QVERIFY(outcomeOf(call).startsWith(u"value"_s));
        m_harness.inflateAnswers(path, 4 << 20, contentLength);
        QCOMPARE(outcomeOf(call), outcome);
    }

    void avatarUploadRaisesTransportError()
    {
        signIn();
        ApiService api;
        // A successful avatar upload answers a non-empty file id.
        QVERIFY(!awaitTask(api.uploadFile("avatar bytes")).value_or(QString()).isEmpty());
        m_harness.failNext(u"/media/v2/upload"_s, 500);
        // Unlike the streamed upload, a failed avatar upload raises NetworkError instead of
        // answering none.
        QVERIFY_THROWS_EXCEPTION(NetworkError, awaitTask(api.uploadFile("avatar bytes")));
    }

    void downloadStreamsWithTheServiceName()
    {
        signIn();
        const QByteArray data(200 * 1024, 'z');
        const QString fileId =
            m_harness.service().storeMedia(m_user.id, data, u"отчёт за май.pdf"_s, u"file"_s);
        ApiService api;
        ApiService::Download download = awaitTask(api.downloadFileAsStream(fileId));
        // The file name, spaces and Cyrillic included, comes from the service.
        QCOMPARE(download.fileName(), u"отчёт за май.pdf"_s);
        QByteArray received;
        QVERIFY(ServiceHarness::waitUntil([&] {
            received += download.body()->readAll();
            return download.body()->isFinished() && download.body()->bytesAvailable() == 0;
        }));
        QCOMPARE(received, data);

        const auto [size, name] = awaitTask(api.getRemoteFileSizeAndName(fileId));
        QCOMPARE(size, std::optional<qint64>(data.size()));
        QCOMPARE(name, std::optional(u"отчёт за май.pdf"_s));
        // The service copies the stored file for the other user and answers a new, non-empty id.
        QVERIFY(!awaitTask(api.copyMediaOnServer(fileId, m_other.id)).value_or(QString()).isEmpty());

        // A missing file raises a message naming the status.
        QCOMPARE(errorOf(api.downloadFileAsStream(u"missing"_s)),
                 u"Ошибка скачивания файла: сервер вернул статус 404"_s);
    }

    // A streamed body comes whole however the service frames it, also when it is larger than
    // what the stream reads ahead of its reader; a chunked body cut short ends in an error.
    void downloadBodiesByFraming_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("cutAt");
        // cutAt -1 means the whole body is sent; 9 << 20 is 9 MiB.
        QTest::newRow("length") << false << qint64(200 * 1024) << qint64(-1);
        QTest::newRow("length, beyond the read-ahead") << false << qint64(9 << 20) << qint64(-1);
        QTest::newRow("chunked") << true << qint64(300000) << qint64(-1);
        QTest::newRow("chunked, empty") << true << qint64(0) << qint64(-1);
        QTest::newRow("chunked, cut inside a piece") << true << qint64(300000) << qint64(150000);
        // Every byte of the file came, but not the closing piece.
        QTest::newRow("chunked, without its last piece") << true << qint64(1000) << qint64(1034);
    }

    void downloadBodiesByFraming()
    {
        QFETCH(bool, chunked);
        QFETCH(qint64, size);
        QFETCH(qint64, cutAt);
        signIn();
        QByteArray data(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 37 % 253);
        const QString fileId = m_harness.service().storeMedia(m_user.id, data, u"a.bin"_s, u"file"_s);
        devservice::MediaServing serving;
        serving.chunkedCoding = chunked;
        serving.cutAt = cutAt;
        m_harness.service().setMediaServing(fileId, serving);
        ApiService api;
        ApiService::Download download = awaitTask(api.downloadFileAsStream(fileId));
        QByteArray received;
        QVERIFY(ServiceHarness::waitUntil([&] {
            // At most 256 KiB per poll, so the body must wait for a slow reader rather than being
            // lost.
            received += download.body()->read(256 * 1024); // a slow reader
            return download.body()->isFinished() && download.body()->bytesAvailable() == 0;
        }, 20000));
        if (cutAt >= 0) {
            QVERIFY(download.body()->error() != QNetworkReply::NoError);
            // A cut body ends in an error, and what came is a leading part of the file.
            QVERIFY(data.startsWith(received));
        } else {
            QCOMPARE(download.body()->error(), QNetworkReply::NoError);
            QCOMPARE(received.size(), data.size());
            QVERIFY(received == data);
        }
    }

    // A streamed body checks the service's certificate as every other request does: a service
    // whose CA is not trusted gets no request and gives no body.
    // The connection is read on while the sink takes a piece: a sink that waits for the disk does
    // not hold the body back in the service.
    void downloadReadsOnWhileTheSinkWorks()
    {
        signIn();
        // 24 MiB, so the stream is still receiving when the sink starts to wait.
        QByteArray data(24 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 37 % 253);
        const QString fileId = m_harness.service().storeMedia(m_user.id, data, u"a.bin"_s, u"file"_s);
        ApiService api;
        ApiService::Download download = awaitTask(api.downloadFileAsStream(fileId));
        MediaStream *stream = download.body();
        QByteArray taken;
        bool waited = false, readOn = false;
        // Past what waited before the sink came, the sink holds one piece until more has come.
        stream->setSink([&](const char *piece, qint64 size) {
            taken.append(piece, size);
            // Once 16 MiB have been taken, the sink blocks for up to 5 seconds. It waits until the
            // stream reports at least 2 MiB more received than taken, which can only happen if
            // receiving goes on outside the sink's thread.
            if (!waited && taken.size() >= (16 << 20)) {
                waited = true;
                QElapsedTimer clock;
                clock.start();
                while (!readOn && clock.elapsed() < 5000) {
                    readOn = stream->bytesReceived() >= taken.size() + (2 << 20);
                    QThread::msleep(1);
                }
            }
            // Returning true keeps the stream feeding the sink.
            return true;
        });
        QVERIFY(ServiceHarness::waitUntil([&] { return stream->isFinished(); }, 20000));
        QCOMPARE(stream->error(), QNetworkReply::NoError);
        QVERIFY(waited);
        QVERIFY(readOn);
        QVERIFY(taken == data);
    }

    void downloadRefusesAnUntrustedService()
    {
        signIn();
        const QString fileId =
            m_harness.service().storeMedia(m_user.id, QByteArray(1000, 'z'), u"a.bin"_s, u"file"_s);
        const QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        // Puts back the trusted default configuration even if a comparison fails first.
        const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(trusted); });
        QSslConfiguration bare = trusted;
        // A default configuration with no CA certificates, so the test service's certificate
        // cannot be verified.
        bare.setCaCertificates({});
        QSslConfiguration::setDefaultConfiguration(bare);
        ApiService api;
        std::optional<QNetworkReply::NetworkError> code;
        try {
            awaitTask(api.downloadFileAsStream(fileId));
        } catch (const NetworkError &e) {
            code = e.code();
        }
        // The handshake fails with SslHandshakeFailedError, and the service never receives the
        // GET.
        QCOMPARE(code, std::optional(QNetworkReply::SslHandshakeFailedError));
        QVERIFY(m_harness.requests(u"GET"_s, u"/media/"_s + fileId).isEmpty());
    }

    // "size" reads as an integer or as none; the service's number is not trusted to fit.
    void remoteSizeReadsOnlyIntegers_data()
    {
        QTest::addColumn<QJsonValue>("sent");
        QTest::addColumn<std::optional<qint64>>("size");
        // Only a whole JSON number in the 64-bit range gives a size. 12.5, 1e300, text and null
        // all give none.
        QTest::newRow("integer") << QJsonValue(1234) << std::optional<qint64>(1234);
        QTest::newRow("fraction") << QJsonValue(12.5) << std::optional<qint64>();
        QTest::newRow("beyond the integer range") << QJsonValue(1e300) << std::optional<qint64>();
        QTest::newRow("text") << QJsonValue(u"12"_s) << std::optional<qint64>();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << std::optional<qint64>();
    }

    void remoteSizeReadsOnlyIntegers()
    {
        QFETCH(QJsonValue, sent);
        QFETCH(std::optional<qint64>, size);
        signIn();
        // The injected answer's file name is percent-decoded, so "a%20b.txt" reads as "a b.txt".
        m_harness.failNext(u"/media/size/*"_s, 200, 1, {{u"size"_s, sent}, {u"file_name"_s, u"a%20b.txt"_s}});
        ApiService api;
        const auto [read, name] = awaitTask(api.getRemoteFileSizeAndName(u"abc"_s));
        QCOMPARE(read, size);
        QCOMPARE(name, std::optional(u"a b.txt"_s));
    }

    // An upload that the network library sends again from its start, on a new connection after
    // the service closed the first one, is watched as one that moves: each piece of the second
    // sending counts, not only what passes the bytes the first one had sent.
    void uploadSentAgainIsWatchedAsItMoves()
    {
        const LimitFor<std::chrono::milliseconds> idle(&RestNetworkAccess::idleTimeout,
                                                       &RestNetworkAccess::setIdleTimeout, 300ms);
        // At least 4096 bytes must move in each 300 ms window.
        const LimitFor<qint64> enough(&RestNetworkAccess::minMovedBytes, &RestNetworkAccess::setMinMovedBytes, 4096);
        ResendingUploadServer server;
        // The library sends a body from memory at a megabyte or two a second here: far over the
        // limit, and the second sending passes the first part only after a few windows.
        server.firstPart = qint64(2) << 20;
        QVERIFY(server.listen());
        // 3 MiB, so the first connection is closed after its first 2 MiB.
        const QByteArray body(3 << 20, 'u');
        RestNetworkAccess manager;
        QNetworkRequest request(server.url());
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/octet-stream"_s);
        QNetworkReply *reply = manager.post(request, body);
        const zvtest::Outcome<RestNetworkAccess::Answer> answer = zvtest::outcomeOf(RestNetworkAccess::wholeAnswer(reply));
        // The upload was sent again on a second connection, and that sending ended with status 200
        // and no idle error.
        QCOMPARE(server.connections, 2); // sent again
        QCOMPARE(answer.error, std::nullopt);
        QCOMPARE(answer.value->status, 200);
    }
};

// A core application object only: these tests need no GUI.
QTEST_GUILESS_MAIN(TstApiService)
#include "tst_api_service.moc"

#pragma once

#include "http_message.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace devservice {

class HttpFront;

// Fault and record paths: exact, or a prefix when the pattern ends in '*'.
bool pathMatches(const QString &pattern, const QString &path);

struct DevServiceSettings
{
    qint64 accessTokenLifetimeSecs = 15 * 60; // may be zero or negative: tokens are born expired
    int passwordIterations = 600000;
    qint64 maxJsonBodyBytes = 1 << 20;
    qint64 maxUploadBytes = qint64(200) << 20;
    QString latestVersion; // the running client's version unless a test names another
    QString downloadUrl; // empty: none offered
    QString apkUrl;      // empty: null
    QString apkZipUrl;   // empty: null
    // Given: the whole body of the version check's answer, sent as it is.
    std::optional<QByteArray> checkUpdateBody;
};

// How a published download is served.
struct DownloadOptions
{
    bool contentLength = true;     // on GET; without it the body ends when the connection closes
    bool headContentLength = true; // on HEAD
    QByteArray headLengthText;     // given: HEAD sends this as its "content-length", as it is
    qint64 chunkBytes = 0;         // more than 0: the body goes out in pieces this large…
    int chunkIntervalMs = 0;       // …one every this many milliseconds
};

// How one stored media file is served on GET /media/<id>.
struct MediaServing
{
    qint64 cutAt = -1;              // 0 or more: only that many bytes of the body go out
    bool contentDisposition = true; // false: no name for the file
    qint64 chunkBytes = 0;          // more than 0: the body goes out in pieces this large…
    int chunkIntervalMs = 0;        // …one every this many milliseconds
    bool chunkedCoding = false;     // in chunked transfer coding (cutAt then cuts the coded body)
};

struct AccountSpec
{
    std::optional<int> id; // none: the next free id from 2 on (1 is the administrator)
    QString username;
    QString password;
    QString firstName;
    QString lastName;
    QString phone;
    QString email;
    QString about;
    QString publicKey;
    QString encryptedPrivateKey;
    bool totp = false;
    bool blocked = false;
};

struct DemoAccount
{
    QString username;
    QString password;
    QString masterPassword; // restores the private key from the service's backup
};

struct IssuedSession
{
    qint64 sessionId = 0;
    QString accessToken;
    QString refreshToken;
};

// Every request as it arrived, before the service answered it.
struct RecordedRequest
{
    QString method;
    QString path;    // decoded path without the query
    QByteArray target; // path and query as sent
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;
    int userId = 0; // the bearer's user when the token was valid, else 0

    QByteArray header(QByteArrayView name) const;
    QJsonObject json() const;
};

// Every text frame a client sent on "/ws?token=".
struct RecordedFrame
{
    int userId = 0;
    qint64 sessionId = 0;
    QString text;
    QJsonObject frame; // empty when the text was not a JSON object
};

struct StoredMessage
{
    qint64 id = 0;
    int senderId = 0;
    int receiverId = 0;
    QString content;
    QString content50;
    QString messageType = QStringLiteral("text");
    QString fileId;
    QString fileName;
    QString encryptedKey;
    qint64 fileSize = -1;
    qint64 replyToId = 0;
    QString replyToText;
    QJsonValue tempId;
    QDateTime timestamp;
    QDateTime editedAt;
    QDateTime deliveredAt;
    QDateTime readAt;
};

class DevService : public QObject
{
    Q_OBJECT
public:
    explicit DevService(QObject *parent = nullptr);
    ~DevService() override;

    // Binds 127.0.0.1 only; port 0 picks a free one. The CA is written to dataDir/ca.pem when given.
    bool start(quint16 port, const QString &dataDir = {});
    QString errorString() const { return m_error; }
    quint16 port() const;
    QUrl baseUrl() const;
    QSslCertificate caCertificate() const;
    QByteArray caPem() const;
    QString caFilePath() const { return m_caFilePath; }

    DevServiceSettings &settings() { return m_settings; }

    // Accounts. Answers the new id, or 0 when the name or id is taken.
    int createAccount(const AccountSpec &accountSpec);
    QString totpSecret(int userId) const; // Base32, empty without TOTP
    QString currentTotpCode(int userId) const;
    bool accountExists(int userId) const;
    int userIdByName(const QString &username) const;
    IssuedSession issueSession(int userId, const QString &deviceName = QStringLiteral("Test device"));
    void endSession(qint64 sessionId, bool notify);
    QList<qint64> sessionIds(int userId) const;
    // The session's last activity as the device list reports it; false when there is none.
    bool setSessionLastActive(qint64 sessionId, const QDateTime &when);

    // Real-time.
    void postFrameAs(int userId, const QJsonObject &frame); // as if the user had sent it
    void pushFrame(int userId, const QJsonObject &frame);   // to every open socket of the user
    void dropSockets(int userId);
    // The user's sockets stay open but the service reads nothing more from them (so it answers
    // no ping) and sends nothing on them, as over a path that died without a close. They end
    // only when the client gives up on them or dropSockets resets them.
    void freezeSockets(int userId);
    // The same for the sockets waiting on a QR room.
    void freezeQrSockets(const QString &roomId);
    int openSocketCount(int userId) const;
    // QR rooms: the sockets waiting on one, cut off at once, or sent any text.
    int qrSocketCount(const QString &roomId) const;
    void dropQrSockets(const QString &roomId);
    void sendQrFrame(const QString &roomId, const QString &text);
    bool isOnline(int userId) const;

    // Faults. A path ending in '*' matches every path with that prefix.
    void failNext(const QString &path, int status, int count = 1, const QJsonObject &body = {});
    // The next answer on the path is this status with a JSON list as its body.
    void failNextWithList(const QString &path, int status, const QJsonArray &list);
    void setDelay(const QString &path, int milliseconds);
    // Answers on matching paths grow to at least this many bytes: a JSON object gets a "padding"
    // text (a list gets one more object holding it), sent with or without a Content-Length.
    void inflateAnswers(const QString &path, qint64 bytes, bool contentLength = true);
    // Answers on matching paths go out after their head in pieces this large, one every
    // intervalMs, as over a path that barely moves; 0 bytes sends them whole again.
    void trickleAnswers(const QString &path, qint64 pieceBytes, int intervalMs);
    // Answers on matching paths are computed on arrival but kept back until released.
    void holdAnswers(const QString &path);
    // Sends every answer kept back for that pattern, in arrival order; answers how many.
    int releaseAnswers(const QString &path);
    int heldAnswerCount(const QString &path) const;
    void setRefuseConnections(bool refuse);
    // TLS connections accepted since the start (REST and sockets alike).
    int connectionCount() const;
    // Socket upgrades on "/ws" and "/ws/qr" are read and never answered: the connection stays open, as over a
    // path that died while the socket was still opening. Those already held stay so.
    void setUnansweredUpgrades(bool unanswered);
    int unansweredUpgradeCount() const { return m_unansweredUpgradeCount; }
    // The user's next private messages: stored and delivered without their "message_sent"
    // (the confirmation lost on its way back), or recorded and never stored (lost on the way in).
    void loseConfirmations(int userId, int count = 1);
    void ignorePrivateMessages(int userId, int count = 1);
    void clearFaults();

    // What clients sent, and what the service holds.
    const QList<RecordedRequest> &requests() const { return m_requests; }
    const QList<RecordedFrame> &frames() const { return m_frames; }
    void clearRecords();
    QList<StoredMessage> messagesBetween(int a, int b) const;
    std::optional<StoredMessage> message(qint64 id) const;
    QStringList hangups() const { return m_hangups; }
    qint64 insertMessage(StoredMessage message); // stores without any frame
    QString storeMedia(int ownerId, const QByteArray &data, const QString &fileName, const QString &purpose);
    std::optional<QByteArray> mediaData(const QString &fileId) const;
    void setMediaServing(const QString &fileId, const MediaServing &serving);
    // A file anyone may fetch (GET or HEAD) at the answered address, such as an update installer.
    QUrl publishDownload(const QString &name, const QByteArray &data, const DownloadOptions &options = {});
    // Sends "call_created" {call_id, receiver_name} to the user's open sockets; answers the call id.
    QString announceCall(int toUserId, const QString &receiverName);

    // Demo accounts with keys, backups and chats between them; answers what to print.
    QList<DemoAccount> seedDemo();

    static QString isoTime(const QDateTime &time);

Q_SIGNALS:
    void requestRecorded(const devservice::RecordedRequest &request);
    void frameRecorded(const devservice::RecordedFrame &frame);
    void socketOpened(int userId);
    void socketClosed(int userId);

private:
    struct Account;
    struct Session;
    struct Media;
    struct Connection;
    struct QrRoom;
    struct Fault;
    struct AuthContext;

    // HTTP
    void handle(const HttpRequest &request, std::function<void(HttpResponse)> reply);
    HttpResponse route(const HttpRequest &request, const std::optional<AuthContext> &auth);
    std::optional<HttpResponse> checkUpgrade(const HttpRequest &request);
    qint64 bodyLimit(const HttpRequest &request) const;
    std::optional<AuthContext> authenticate(const HttpRequest &request);
    std::optional<AuthContext> authenticateToken(const QString &token);

    HttpResponse authRoutes(const HttpRequest &r, const std::optional<AuthContext> &auth);
    HttpResponse userRoutes(const HttpRequest &r, const AuthContext &auth);
    HttpResponse messageRoutes(const HttpRequest &r, const AuthContext &auth);
    HttpResponse mediaRoutes(const HttpRequest &r, const std::optional<AuthContext> &auth);
    HttpResponse adminRoutes(const HttpRequest &r, const AuthContext &auth);
    HttpResponse qrApprove(const HttpRequest &r, const AuthContext &auth);
    HttpResponse login(const HttpRequest &r);
    HttpResponse refresh(const HttpRequest &r);

    IssuedSession openSession(int userId, const HttpRequest *request, const QString &deviceName);
    QString mintAccessToken(const Session &session);
    QJsonObject profileJson(const Account &account) const;
    QJsonObject publicUserJson(const Account &account, int viewerId) const;
    QJsonObject historyItem(const StoredMessage &m) const;
    QJsonObject sessionJson(const Session &session, qint64 currentSessionId) const;
    QSet<int> chatPartners(int userId) const;
    int unreadCount(int readerId, int senderId) const;
    bool canReadMedia(int userId, const Media &media) const;
    void notifyUserUpdated(int userId);

    // Real-time
    void onWebSocket();
    void onFrame(Connection *connection, const QString &text);
    void handleFrame(int userId, Connection *connection, const QJsonObject &frame);
    void forget(Connection *connection);
    void freeze(Connection *connection);
    void deliverPending(int userId);
    QJsonObject incomingFrame(const StoredMessage &message) const;
    void announceMessage(const StoredMessage &message, const QJsonValue &tempId);
    void sendTo(int userId, const QJsonObject &frame);
    void sendToSession(qint64 sessionId, const QJsonObject &frame);
    void setPresence(int userId, bool online);
    void closeConnection(Connection *connection, const QString &reason);

    QDateTime now() const;

    DevServiceSettings m_settings;
    std::unique_ptr<HttpFront> m_front;
    QByteArray m_jwtKey;
    QByteArray m_caPem;
    QSslCertificate m_ca;
    QString m_caFilePath;
    QString m_error;
    bool m_refusing = false;
    bool m_unansweredUpgrades = false;
    int m_unansweredUpgradeCount = 0;

    QMap<int, std::shared_ptr<Account>> m_accounts;
    QMap<qint64, std::shared_ptr<Session>> m_sessions;
    QHash<QByteArray, qint64> m_refreshIndex; // SHA-256 of a refresh token -> session
    QMap<qint64, StoredMessage> m_messages;
    QHash<QString, std::shared_ptr<Media>> m_media;
    QHash<QString, MediaServing> m_mediaServing;
    struct Download
    {
        QByteArray data;
        DownloadOptions options;
    };
    QHash<QString, Download> m_downloads;
    QList<Connection *> m_connections;
    QHash<QString, std::shared_ptr<QrRoom>> m_qrRooms;
    QList<Fault> m_faults;
    QList<QPair<QString, int>> m_delays;
    QStringList m_holds;
    struct Inflation
    {
        QString pattern;
        qint64 bytes = 0;
        bool contentLength = true;
    };
    QList<Inflation> m_inflations;
    struct Trickle
    {
        QString pattern;
        qint64 pieceBytes = 0;
        int intervalMs = 0;
    };
    QList<Trickle> m_trickles;
    struct HeldAnswer
    {
        QString pattern;
        std::function<void()> send;
    };
    QList<HeldAnswer> m_held;
    QList<RecordedRequest> m_requests;
    QList<RecordedFrame> m_frames;
    QStringList m_hangups;
    QHash<int, QDateTime> m_lastOnline;
    QHash<int, int> m_lostConfirmations;   // by sender
    QHash<int, int> m_ignoredPrivateMessages; // by sender
    qint64 m_nextSessionId = 1;
    qint64 m_nextMessageId = 1;
    qint64 m_nextCallId = 1;
};

} // namespace devservice

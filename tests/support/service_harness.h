#pragma once

#include "dev_service.h"
#include "update_publisher.h"

#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

struct HarnessUserOptions
{
    QString username{};                   // empty: "user<N>"
    QString password = QStringLiteral("password123");
    QString firstName = QStringLiteral("Test");
    QString lastName = QStringLiteral("User");
    bool withKeys = false;                // make an X25519 pair; the public half goes to the service
    QString publicKey{};                  // or give one
    QString encryptedPrivateKey{};        // master-password backup, when a test has one
    bool totp = false;
    bool admin = false;                   // user id 1
    bool blocked = false;
    std::optional<int> id{};
};

// The local service started in-process for a test: port 0, its CA trusted by this process,
// accounts made directly, faults injected, and everything the client sent readable afterwards.
class ServiceHarness : public QObject
{
    Q_OBJECT
public:
    using UserOptions = HarnessUserOptions;
    struct TestUser
    {
        int id = 0;
        QString username;
        QString password;
        QString publicKey;  // Base64, empty without keys
        QString privateKey; // Base64 of the 32 raw bytes, empty without keys
        QString totpSecret; // Base32, empty without TOTP
    };
    struct KeyPair
    {
        QString publicKey;
        QString privateKey;
    };

    explicit ServiceHarness(QObject *parent = nullptr);
    ~ServiceHarness() override;

    // Starts on a free port, trusts its CA and exports ZV_SERVICE_URL. False on failure.
    bool start();
    devservice::DevService &service() { return *m_service; }

    QUrl baseUrl() const;        // https://127.0.0.1:PORT
    QString baseUrlText() const;
    QUrl socketUrl(const QString &accessToken) const; // wss://127.0.0.1:PORT/ws?token=
    QUrl qrSocketUrl(const QString &roomId) const;    // wss://127.0.0.1:PORT/ws/qr?room_id=

    TestUser createUser(const UserOptions &options = {});
    QString totpCode(const TestUser &user) const;
    devservice::IssuedSession signIn(const TestUser &user, const QString &deviceName = QStringLiteral("Test device"));
    static KeyPair generateKeyPair();
    // Another session's last activity, as its device would have left it.
    bool setLastActive(qint64 sessionId, const QDateTime &when);

    // The publisher of this harness's update installers, made fresh for each harness: a client
    // that verifies them pins its fingerprint.
    const devservice::UpdatePublisher &updatePublisher() const { return m_publisher; }
    // Offers an update: "latest_version" and a "download_url" served by the service itself, the
    // installer signed by updatePublisher().
    QUrl publishUpdate(const QString &version, const QByteArray &installer,
                       const devservice::DownloadOptions &options = {},
                       const QString &fileName = QStringLiteral("zanthorvale_setup"));
    // The same with the file served exactly as given: unsigned, altered, or signed by another.
    QUrl publishUpdateFile(const QString &version, const QByteArray &file,
                           const devservice::DownloadOptions &options = {},
                           const QString &fileName = QStringLiteral("zanthorvale_setup"));

    // Frames: as if a user sent one, or straight to a user's open sockets.
    void postFrame(int fromUserId, const QJsonObject &frame);
    void pushFrame(int toUserId, const QJsonObject &frame);
    // An administrator's broadcast through the service's route, as the admin panel sends it (the
    // administrator, user id 1, is made when there is none): to the users named, else to all.
    // Answers the HTTP status.
    int broadcast(const QString &text, const QList<int> &userIds = {});
    // Events no client frame causes.
    void sendChatDeleted(int toUserId, int contactId);
    void sendCallCreated(int toUserId, const QString &callId, const QString &receiverName = {});
    void sendUserUpdated(int toUserId, int aboutUserId);

    // Faults. Paths are decoded request paths; a trailing '*' matches a prefix.
    void failNext(const QString &path, int status, int count = 1, const QJsonObject &body = {});
    void setDelay(const QString &path, int milliseconds);
    // Answers on the path grow past the given size (see DevService::inflateAnswers).
    void inflateAnswers(const QString &path, qint64 bytes, bool contentLength = true);
    // Answers on the path arrive piece by piece (see DevService::trickleAnswers).
    void trickleAnswers(const QString &path, qint64 pieceBytes, int intervalMs);
    // Answers on the path wait until released (see DevService::holdAnswers).
    void holdAnswers(const QString &path);
    int releaseAnswers(const QString &path);
    // Waits (processing events) until that many answers are kept back on the pattern.
    bool waitForHeld(const QString &path, int count = 1, int timeoutMs = 10000);
    void dropSockets(int userId);
    void setRefuseConnections(bool refuse);
    void setAccessTokenLifetime(qint64 seconds);

    // What clients sent.
    QList<devservice::RecordedRequest> requests() const;
    QList<devservice::RecordedRequest> requests(const QString &method, const QString &path) const;
    QList<devservice::RecordedFrame> frames(const QString &type = {}) const;
    void clearRecords();

    // Waits (processing events) until a matching request or frame has arrived, counting those
    // already recorded; nullopt after the time-out.
    std::optional<devservice::RecordedRequest> waitForRequest(const QString &method, const QString &path,
                                                              int timeoutMs = 10000);
    std::optional<devservice::RecordedFrame> waitForFrame(const QString &type, int fromUserId = 0,
                                                          int timeoutMs = 10000);
    bool waitForSockets(int userId, int count = 1, int timeoutMs = 10000);
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);

Q_SIGNALS:
    void requestRecorded(const devservice::RecordedRequest &request);
    void frameRecorded(const devservice::RecordedFrame &frame);

private:
    std::unique_ptr<devservice::DevService> m_service;
    devservice::UpdatePublisher m_publisher;
    int m_userCounter = 0;
};

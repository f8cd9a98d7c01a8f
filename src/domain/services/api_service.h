#pragma once

#include "data/models/contact_model.h"
#include "domain/services/media_stream.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class MultipartBody;
class RefreshFlight;
class QNetworkAccessManager;

// What every ApiService of the process learns about the session itself.
class ApiSessionEvents : public QObject
{
    Q_OBJECT
signals:
    // The service refused the refresh token (401 or 403): this session cannot go on.
    void refreshRefused();
};

// The client of the service's REST interface: keeps the access token fresh and makes one
// request per method. Failures follow the method's kind: yes/no methods answer false on any
// status but 200 and let transport errors (NetworkError) through; reading methods throw AppError
// with a fixed message; the never-failing ones log and answer none.
class ApiService : public QObject
{
    Q_OBJECT
public:
    explicit ApiService(QObject *parent = nullptr);
    // Sends through a manager it does not own, which must outlive it.
    explicit ApiService(QNetworkAccessManager *network, QObject *parent = nullptr);
    ~ApiService() override;

    // --- token and device ---

    // The stored access token, refreshed first when it has expired, has less than 120 seconds
    // left, or forceRefresh is set. None when nothing is stored or the refresh fails. A token
    // that is no JWT with a numeric "exp" throws AppError ("Invalid token").
    QCoro::Task<std::optional<QString>> getAccessToken(bool forceRefresh = false);
    // Trades the stored refresh token for a new pair. One refresh runs at a time in a session
    // (the service rotates refresh tokens); a caller that comes while one runs waits for it and
    // answers its outcome. A refresh begun before a sign-out is no later session's.
    QCoro::Task<bool> refreshToken();
    QCoro::Task<QString> getDeviceName();
    static ApiSessionEvents &sessionEvents();

    bool isRefreshing() const { return m_isRefreshing; }
    // This service's last getAccessToken or refreshToken failed because the service gave no
    // answer to the refresh (no connection, or none within the limit), not because it refused.
    bool refreshWentUnanswered() const { return m_refreshUnanswered; }
    // The limit on one refresh exchange; tests shorten it.
    std::chrono::milliseconds refreshTimeout() const { return m_refreshTimeout; }
    void setRefreshTimeout(std::chrono::milliseconds timeout) { m_refreshTimeout = timeout; }
    // The limit on the sign-out request, after which the local erase goes on without its answer.
    std::chrono::milliseconds logoutTimeout() const { return m_logoutTimeout; }
    void setLogoutTimeout(std::chrono::milliseconds timeout) { m_logoutTimeout = timeout; }

    // --- sessions ---

    QCoro::Task<void> logoutCurrentUser(); // never fails
    // The session of that access token, which need not be the stored one; never fails.
    QCoro::Task<void> logoutSession(std::optional<QString> accessToken);
    QCoro::Task<QJsonArray> getActiveSessions();
    QCoro::Task<bool> revokeSession(qint64 sessionId);
    QCoro::Task<bool> clearOtherSessions();

    // --- users and messages ---

    QCoro::Task<QJsonObject> getUserById(qint64 userId);
    // The decoded object of any status; only a body that is no JSON object throws.
    QCoro::Task<QJsonObject> getChatHistory(qint64 contactId, std::optional<qint64> anchorId, int limitAfter,
                                            int limitBefore);
    QCoro::Task<QJsonObject> getPrivacySettings();
    QCoro::Task<QJsonObject> getMe();

    struct ProfileUpdate
    {
        QString username{};
        QString firstName{};
        QString lastName{};
        QString phone{}; // phone, email and about are trimmed and sent as null when empty
        QString email{};
        QString about{};
    };
    // Throws the service's "detail" text, else "Failed to update profile".
    QCoro::Task<QJsonObject> updateMe(ProfileUpdate profile);

    struct PrivacySettings
    {
        bool showEmail = false;
        bool showPhone = false;
        bool showAvatar = false;
        bool showAbout = false;
        bool showLastOnline = false;
    };
    QCoro::Task<bool> updatePrivacySettings(PrivacySettings settings);
    QCoro::Task<bool> updateAvatar(QString fileId);
    QCoro::Task<bool> updateEncryptedPrivateKey(QString encryptedPrivateKey);
    QCoro::Task<bool> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<QJsonObject> enableTotp(); // throws the service's "detail", else "Failed to enable TOTP"
    QCoro::Task<bool> verifyTotp(QString code);
    QCoro::Task<bool> disableTotp();
    QCoro::Task<bool> deleteAllMessages();
    QCoro::Task<bool> updateAvatarForUser(QString fileId, qint64 userId);
    // Sends no token. None on any failure.
    QCoro::Task<std::optional<Contact>> getUserByUsername(QString username);

    // --- media ---

    using Progress = std::function<void(qint64 sent, qint64 total)>;
    // Streams length bytes of body (read once, front to back; body may be sequential and must
    // outlive the call) as the form's "file" part. The "file_id" on 200 or 201; none otherwise.
    QCoro::Task<std::optional<QString>> uploadFileStream(QIODevice *body, qint64 length, QString fileName,
                                                         Progress onProgress, QString purpose);
    // An avatar upload. The "file_id" on any 2xx; any other status throws NetworkError.
    QCoro::Task<std::optional<QString>> uploadFile(QByteArray bytes);

    // A download whose body is still arriving, read on a thread of its own (MediaStream). The
    // stream belongs to this service; the handle deletes it when it goes.
    class Download
    {
    public:
        Download() = default;
        Download(MediaStream *stream, QString fileName);
        Download(Download &&other) noexcept;
        Download &operator=(Download &&other) noexcept;
        ~Download();

        // The encrypted bytes, to be read as they arrive or handed to a sink; null once the
        // service is gone.
        MediaStream *body() const { return m_stream.data(); }
        // The service's name for the file, "media.enc" when it gives none.
        const QString &fileName() const { return m_fileName; }

    private:
        QPointer<MediaStream> m_stream;
        QString m_fileName;
    };
    // Answers once the headers are in. Throws "Ошибка скачивания файла: сервер вернул статус "
    // and the status when it is not 200.
    QCoro::Task<Download> downloadFileAsStream(QString fileId);
    // The file's size and percent-decoded name; both none on any failure.
    QCoro::Task<std::pair<std::optional<qint64>, std::optional<QString>>>
    getRemoteFileSizeAndName(QString fileId);
    // The copy's "new_file_id"; none on any failure.
    QCoro::Task<std::optional<QString>> copyMediaOnServer(QString fileId, qint64 receiverId);

signals:
    // A refresh started or ended.
    void changed();

private:
    enum Header
    {
        json = 0x1,
        auth = 0x2,
        device = 0x4
    };

    struct Response
    {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        int error = 0; // QNetworkReply::NetworkError
        QString errorString;
    };

    // A request to path (already percent-encoded); with auth, the token is fetched first.
    QCoro::Task<QNetworkRequest> request(QByteArray path, int headers);
    QNetworkRequest requestWithToken(const QByteArray &path, int headers,
                                     const std::optional<QString> &token);
    // Sends and waits for the whole answer; a request that gets no HTTP answer throws NetworkError.
    QCoro::Task<Response> send(QByteArray verb, QNetworkRequest request, QByteArray body = {});
    // Posts the form, which the reply then owns.
    QNetworkReply *postForm(QNetworkRequest request, MultipartBody *form);
    QCoro::Task<Response> awaitResponse(QNetworkReply *reply);
    QCoro::Task<bool> yesNo(QByteArray verb, QByteArray path, int headers, QByteArray body = {});
    QCoro::Task<QJsonObject> readObject(QByteArray path, int headers, QString failure);
    QCoro::Task<bool> runRefresh(std::shared_ptr<RefreshFlight> flight);

    QNetworkAccessManager *m_nam;
    bool m_isRefreshing = false;
    std::shared_ptr<RefreshFlight> m_ledFlight; // the refresh this service runs for every caller
    bool m_refreshUnanswered = false;
    std::chrono::milliseconds m_refreshTimeout{30000};
    std::chrono::milliseconds m_logoutTimeout{5000};
};

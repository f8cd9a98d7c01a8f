#pragma once

#include "core/session_generation.h"
#include "data/models/session_model.h"
#include "domain/services/crypto_service.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

class ApiService;
class QNetworkAccessManager;
class SocketService;

// The optional profile fields of the first-run setup.
struct AccountSetupDetails
{
    QString about {};
    QString email {};
    QString phone {};
};

// The signed-in user: the profile as the service knows it, whether the account still needs its
// first-run setup or the recovery of its keys on this device, the signed-in devices, and a busy
// flag for the screens. In QML the text and id fields are null when unknown.
class AuthProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isLoggingOut READ isLoggingOut NOTIFY changed)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY changed)
    Q_PROPERTY(QVariant userId READ userIdValue NOTIFY changed)
    Q_PROPERTY(QVariant username READ usernameValue NOTIFY changed)
    Q_PROPERTY(QVariant firstName READ firstNameValue NOTIFY changed)
    Q_PROPERTY(QVariant lastName READ lastNameValue NOTIFY changed)
    Q_PROPERTY(QVariant phone READ phoneValue NOTIFY changed)
    Q_PROPERTY(QVariant email READ emailValue NOTIFY changed)
    Q_PROPERTY(QVariant about READ aboutValue NOTIFY changed)
    Q_PROPERTY(QVariant publicKey READ publicKeyValue NOTIFY changed)
    Q_PROPERTY(QVariant avatarPath READ avatarPathValue NOTIFY changed)
    Q_PROPERTY(QVariant avatarUrl READ avatarUrlValue NOTIFY changed)
    Q_PROPERTY(QVariantList sessions READ sessionsValue NOTIFY changed)
    Q_PROPERTY(bool needsAccountSetup READ needsAccountSetup NOTIFY changed)
    Q_PROPERTY(bool needsKeyRecovery READ needsKeyRecovery NOTIFY changed)
    Q_PROPERTY(bool hasPublicKey READ hasPublicKey NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)

public:
    // What the application shell lends this object: the layers above it are not visible from here.
    // Any of them may be left empty.
    struct ShellHooks
    {
        // The root navigator has a mounted element; without it the chat list's key cache is left alone.
        std::function<bool()> hasMountedNavigator {};
        // ContactProvider::clearCache of the shell's instance.
        std::function<void()> clearContactProviderCache {};
        // Called at the end of every sign-out: when the root navigator exists, every route is
        // replaced by the sign-in screen with a fade.
        std::function<void()> showLoginScreen {};
        // Called as a sign-out begins: the chat list with its derived rows is emptied, and every
        // desktop notification this client showed is closed and forgotten.
        std::function<void()> forgetChatList {};
        std::function<void()> closeNotifications {};
        // Also as a sign-out begins: the chat wallpaper the account chose is no longer shown.
        std::function<void()> forgetWallpaper {};
    };
    // Installed once by the shell; tests install their own.
    static void setShellHooks(ShellHooks hooks);

    explicit AuthProvider(QObject *parent = nullptr);
    // Sends through a manager it does not own, which must outlive it and every request it sent:
    // the application's own instance shares the connection of the other long-lived objects.
    explicit AuthProvider(QNetworkAccessManager *network, QObject *parent = nullptr);
    ~AuthProvider() override;

    // A sign-in, setup, non-silent device-list load or sign-out is running.
    bool isLoading() const { return m_busy > 0 || m_isLoggingOut; }
    bool isLoggingOut() const { return m_isLoggingOut; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    std::optional<qint64> userId() const { return m_userId; }
    const std::optional<QString> &username() const { return m_username; }
    const std::optional<QString> &firstName() const { return m_firstName; }
    const std::optional<QString> &lastName() const { return m_lastName; }
    const std::optional<QString> &phone() const { return m_phone; }
    const std::optional<QString> &email() const { return m_email; }
    const std::optional<QString> &about() const { return m_about; }
    const std::optional<QString> &publicKey() const { return m_publicKey; }
    const std::optional<QString> &avatarPath() const { return m_avatarPath; }
    const std::optional<QString> &avatarUrl() const { return m_avatarUrl; }
    const QList<Session> &sessions() const { return m_sessions; }
    bool needsAccountSetup() const { return m_needsAccountSetup; }
    bool needsKeyRecovery() const { return m_needsKeyRecovery; }
    bool hasPublicKey() const { return m_hasPublicKey; }

    // First and last name joined and trimmed, else the user name, else "User".
    QString displayName() const;

    // Password sign-in. True, or throws AppError with the service's "detail" ("Ошибка запроса"
    // without one); transport errors pass through.
    QCoro::Task<bool> login(QString username, QString password, std::optional<QString> totpCode = std::nullopt);
    // Stores what a QR sign-in handed over (the private key already decrypted) and checks the account.
    QCoro::Task<void> loginWithQrData(QString accessToken, QString refreshToken, QString userId, QString privateKey);
    // True when a freshly refreshed token can be had.
    QCoro::Task<bool> tryAutoLogin();
    // The last tryAutoLogin answered false only because the service did not answer its refresh:
    // the stored session may well be good once the service can be reached.
    bool autoLoginWentUnanswered() const { return m_autoLoginUnanswered; }
    QCoro::Task<void> refreshMe();
    // Connects the real-time socket; a "session_terminated" then signs out.
    QCoro::Task<void> initRealtime();

    using AccountDetails = AccountSetupDetails;
    // A new key pair, its public half and master-password backup sent to the service. Never throws.
    QCoro::Task<bool> setupAccount(QString firstName, QString lastName, QString masterPassword,
                                   AccountDetails details = {});
    // Drops the old private key and every cached chat key; the caller runs the setup next.
    QCoro::Task<void> resetKeys();

    QCoro::Task<bool> updateAvatar(QString imagePath);
    QCoro::Task<bool> updateAvatarForUser(QString imagePath, qint64 userId);
    void updateAvatarPath(const QString &imagePath);

    QCoro::Task<void> fetchSessions(bool silent = false);
    QCoro::Task<bool> revokeSession(qint64 sessionId);
    QCoro::Task<bool> revokeAllOtherSessions();

    // What a sign-in that another one overtook throws.
    static QString signInHeldText();

    // Ends the session here and wipes what the device holds for the user, keeping the theme.
    // Never throws; a sign-out already running makes this return at once.
    QCoro::Task<void> logout();

    // The delays of the sign-out; tests shorten them.
    struct Delays
    {
        std::chrono::milliseconds databaseSettle {300};
        std::chrono::milliseconds deleteRetry {200};
        // How long the service may take to answer the sign-out before the erase goes on.
        std::chrono::milliseconds serviceLogout {5000};
    };
    Delays delays;
    static constexpr int deleteAttempts = 5;
    // Deletes one file; tests wrap it to watch the attempts.
    std::function<bool(const QString &path)> removeFile;

signals:
    void changed();

private:
    QVariant errorMessageValue() const;
    QVariant userIdValue() const;
    QVariant usernameValue() const;
    QVariant firstNameValue() const;
    QVariant lastNameValue() const;
    QVariant phoneValue() const;
    QVariant emailValue() const;
    QVariant aboutValue() const;
    QVariant publicKeyValue() const;
    QVariant avatarPathValue() const;
    QVariant avatarUrlValue() const;
    QVariantList sessionsValue() const;

    QCoro::Task<void> checkAccountStatus();
    // Sign-ins racing each other: the first to have its tokens holds, the others throw.
    void claimSignIn(quint64 attempt, const SessionGeneration &session, const QString &accessToken);
    void finishSignIn(quint64 attempt);
    void releaseSignIn(quint64 attempt);
    QCoro::Task<void> endSessionDetached(QString accessToken);
    // The local database reads and writes only this user's file.
    void setUserId(std::optional<qint64> userId);
    // The own avatar, or the given user's.
    QCoro::Task<bool> uploadAvatar(QString imagePath, std::optional<qint64> forUserId);
    // One session, or every other one.
    QCoro::Task<bool> endSessions(std::optional<qint64> sessionId);
    void onFrame(const QJsonObject &frame);
    void onRefreshRefused();
    QCoro::Task<void> deleteDatabaseFiles();
    QCoro::Task<void> safeDelete(QString path);
    // An operation that holds isLoading begins; the answer is handed back to endLoading. A
    // sign-out lets go of every one begun before it, however long that one still waits.
    quint64 beginLoading();
    void endLoading(quint64 busy);

    // The sign-in that holds the device, by the step at which it began; steps count the starts
    // and the claims of every sign-in, so that "it claimed while I ran" is one comparison.
    struct HeldSignIn
    {
        quint64 attempt = 0;
        quint64 claimedAt = 0;
        bool running = false;
        SessionGeneration session;
    };
    quint64 m_signInSteps = 0;
    std::optional<HeldSignIn> m_signInHeld;
    int m_busy = 0; // operations other than the sign-out that hold isLoading
    quint64 m_busyEpoch = 0;
    bool m_isLoggingOut = false;
    bool m_autoLoginUnanswered = false;
    std::optional<QString> m_errorMessage;
    std::optional<qint64> m_userId;
    std::optional<QString> m_username;
    std::optional<QString> m_firstName;
    std::optional<QString> m_lastName;
    std::optional<QString> m_phone;
    std::optional<QString> m_email;
    std::optional<QString> m_about;
    std::optional<QString> m_publicKey;
    std::optional<QString> m_avatarPath;
    std::optional<QString> m_avatarUrl;
    QList<Session> m_sessions;
    quint64 m_sessionsLoadsStarted = 0;
    quint64 m_sessionsLoadApplied = 0; // the latest-started load whose answer is shown
    int m_sessionsLoadsRunning = 0;
    QSet<qint64> m_endingSessions; // one by one
    bool m_endingOthers = false;

    bool m_needsAccountSetup = false;
    bool m_needsKeyRecovery = false;
    bool m_hasPublicKey = false;

    QNetworkAccessManager *m_httpClient;
    ApiService *m_api;
    SocketService &m_socket;
    CryptoService m_crypto;
};

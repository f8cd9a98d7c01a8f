/*
 * Drives the screen for an account whose key must be recovered. restore() validates the master
 * password and reads the encrypted key backup from the user's profile on the service. It then
 * decrypts the backup, saves the key, retries the automatic sign-in and asks for "/contacts".
 * startAfresh() deletes all messages, resets the keys and asks for "/account-setup". Both run as
 * unawaited coroutines that set m_isProcessing and clear the old error first, and a failure stores
 * a message and clears m_isProcessing again. A SessionGeneration taken at the start is checked
 * before keys are written.
 */
#include "presentation/screens/key_recovery_screen.h"

#include "core/app_error.h"
#include "core/service_url.h"
#include "core/session_generation.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "domain/services/rest_network_access.h"
#include "presentation/screens/screen_text.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

KeyRecoveryScreenState::KeyRecoveryScreenState(QObject *parent) : QObject(parent) {}

void KeyRecoveryScreenState::setAuthProvider(AuthProvider *authProvider)
{
    if (m_authProvider == authProvider)
        return;
    m_authProvider = authProvider;
    emit authProviderChanged();
}

void KeyRecoveryScreenState::setMasterPassword(const QString &text)
{
    if (m_masterPassword != text) {
        m_masterPassword = text;
        emit changed();
    }
}

QVariant KeyRecoveryScreenState::errorMessageValue() const
{
    return m_errorMessage ? QVariant(*m_errorMessage) : QVariant();
}

bool KeyRecoveryScreenState::validate()
{
    // Only emptiness is checked here. Whether the password is right is decided by the decryption
    // in restoreKey.
    m_masterPasswordError = m_masterPassword.isEmpty() ? u"Введите мастер-пароль"_s : QString();
    emit changed();
    return m_masterPasswordError.isEmpty();
}

void KeyRecoveryScreenState::restore()
{
    // The task is not awaited. Its outcome reaches QML only through changed() and
    // replaceRequested().
    runRestore();
}

void KeyRecoveryScreenState::startAfresh()
{
    runStartAfresh();
}

QCoro::Task<QString> KeyRecoveryScreenState::readBackup()
{
    ApiService api;
    // Locals are assigned after their co_await: g++ 12 destroys a local whose initialiser
    // throws across one.
    std::optional<QString> token;
    token = co_await api.getAccessToken();
    if (!token)
        throw AppError(u"Не авторизован"_s);
    // A request of its own, with the single header the profile read needs.
    RestNetworkAccess http;
    QNetworkRequest request(QUrl(ServiceUrl::baseUrl() + u"/users/me"_s));
    // The access token goes only into this request's Bearer header.
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    RestNetworkAccess::Answer answer;
    answer = co_await RestNetworkAccess::wholeAnswer(http.get(request));
    // Any status but 200 counts as failure, other 2xx codes included.
    if (answer.status != 200)
        throw AppError(u"Не удалось получить данные пользователя"_s);
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    if (!document.isObject())
        throw AppError(u"Не удалось получить данные пользователя"_s);
    const QJsonValue backup = document.object().value(u"encrypted_private_key"_s);
    // A missing key, a non-string value and an empty string all end in the same "not found" error.
    if (!backup.isString() || backup.toString().isEmpty())
        throw AppError(u"Зашифрованный ключ не найден на сервере"_s);
    const QString text = backup.toString();
    co_return text;
}

QCoro::Task<void> KeyRecoveryScreenState::restoreKey(QString masterPassword, QPointer<AuthProvider> auth)
{
    // This is taken before the network read and the slow derivation, so ensureCurrent() compares
    // against the session as it was when restoring began.
    const SessionGeneration session;
    QString backup;
    backup = co_await readBackup();
    CryptoService crypto;
    QString privateKey;
    privateKey = co_await crypto.decryptPrivateKey(backup, masterPassword);
    // The derivation is slow: a sign-out meanwhile leaves the next account without this key.
    session.ensureCurrent();
    // The key is stored before the provider is checked. A provider gone by now still leaves the
    // key saved, and the run ends in "Не авторизован".
    co_await crypto.savePrivateKey(privateKey);
    if (!auth)
        throw AppError(u"Не авторизован"_s);
    co_await auth->tryAutoLogin();
}

QCoro::Task<void> KeyRecoveryScreenState::runRestore()
{
    // self guards every member access after an await, because the screen may be destroyed while
    // the network or the derivation runs.
    QPointer<KeyRecoveryScreenState> self(this);
    // An empty password stops here with its field message, and no request is sent.
    if (!validate())
        co_return;
    emit focusCleared();
    m_isProcessing = true;
    m_errorMessage.reset();
    emit changed();
    try {
        // The password and the provider pointer are passed by value, so restoreKey never reads
        // this object.
        co_await restoreKey(m_masterPassword, m_authProvider);
        // On success m_isProcessing stays true while the screen is replaced.
        if (self)
            emit replaceRequested(u"/contacts"_s);
    } catch (const std::exception &error) {
        if (self) {
            m_errorMessage = u"Ошибка восстановления: "_s + strippedErrorText(error);
            m_isProcessing = false;
            emit changed();
        }
    }
}

QCoro::Task<void> KeyRecoveryScreenState::runStartAfresh()
{
    QPointer<KeyRecoveryScreenState> self(this);
    m_isProcessing = true;
    m_errorMessage.reset();
    emit changed();
    // The provider is copied now, so a later change of authProvider does not redirect this reset.
    QPointer<AuthProvider> auth = m_authProvider;
    const SessionGeneration session;
    try {
        ApiService api;
        // Deleting messages is best-effort. A failure is logged and the key reset still goes on.
        co_await api.deleteAllMessages();
    } catch (const std::exception &error) {
        qInfo().noquote() << u"Ошибка при удалении сообщений: "_s + errorTextForm(error);
    }
    try {
        // Signed out meanwhile: the keys stored now are no longer this account's.
        session.ensureCurrent();
        if (!auth)
            throw AppError(u"Не авторизован"_s);
        co_await auth->resetKeys();
        if (self)
            emit replaceRequested(u"/account-setup"_s);
    } catch (const std::exception &error) {
        if (self) {
            // A failed session check, a missing provider and a failing resetKeys all land here.
            m_errorMessage = u"Ошибка: "_s + errorTextForm(error);
            m_isProcessing = false;
            emit changed();
        }
    }
}

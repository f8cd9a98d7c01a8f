/*
 * Backs the password sign-in form. submit() refuses overlapping or repeated runs. runSubmit waits
 * submitDelay, validates, signs in with an optional TOTP code, opens the realtime connection and
 * asks for the next route. The provider's changed signal is relayed as loadingChanged so isLoading
 * follows it. A failure stores its text, and a TOTP demand in that text reveals the TOTP field for
 * the next attempt.
 */
#include "presentation/screens/login_screen.h"

#include "presentation/screens/screen_text.h"

#include <QCoro/QCoroTimer>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

LoginScreenState::LoginScreenState(QObject *parent) : QObject(parent) {}

void LoginScreenState::setAuthProvider(AuthProvider *authProvider)
{
    if (m_authProvider == authProvider)
        return;
    // The old provider's connections to this screen are dropped, so it no longer drives
    // loadingChanged.
    if (m_authProvider)
        disconnect(m_authProvider, nullptr, this, nullptr);
    m_authProvider = authProvider;
    if (m_authProvider)
        connect(m_authProvider, &AuthProvider::changed, this, &LoginScreenState::loadingChanged);
    emit authProviderChanged();
    // isLoading depends on the provider, so it is announced with the swap.
    emit loadingChanged();
}

void LoginScreenState::setLogin(const QString &text)
{
    if (m_login != text) {
        m_login = text;
        emit changed();
    }
}

void LoginScreenState::setPassword(const QString &text)
{
    if (m_password != text) {
        m_password = text;
        emit changed();
    }
}

void LoginScreenState::setTotpCode(const QString &text)
{
    if (m_totpCode != text) {
        m_totpCode = text;
        emit changed();
    }
}

QVariant LoginScreenState::errorMessageValue() const
{
    return m_errorMessage ? QVariant(*m_errorMessage) : QVariant();
}

bool LoginScreenState::validate()
{
    m_loginError = m_login.isEmpty() ? u"Введите логин"_s : QString();
    // The length counts QString units: "abcde" fails and "abcdef" passes.
    m_passwordError = m_password.size() < 6 ? u"Минимум 6 символов"_s : QString();
    // A TOTP code is demanded only once the field has been shown.
    m_totpError = m_showTotpField && m_totpCode.isEmpty() ? u"Введите TOTP код"_s : QString();
    emit changed();
    return m_loginError.isEmpty() && m_passwordError.isEmpty() && m_totpError.isEmpty();
}

void LoginScreenState::submit()
{
    // A second tap before the first sign-in has led anywhere (the wait before the check, the
    // socket after the sign-in), or after, would sign in a second device session.
    if (m_submitting || m_signedIn)
        return;
    runSubmit();
}

QCoro::Task<void> LoginScreenState::runSubmit()
{
    QPointer<LoginScreenState> self(this);
    m_submitting = true;
    // The guard clears m_submitting on every exit, early returns and caught errors included. self
    // keeps it off a destroyed screen.
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_submitting = false;
    });
    emit focusCleared();
    co_await QCoro::sleepFor(submitDelay);
    // When validation fails nothing is sent, and the field messages show instead.
    if (!self || !validate() || !m_authProvider)
        co_return;
    QPointer<AuthProvider> auth = m_authProvider;
    const std::optional<QString> code = m_showTotpField ? std::optional(m_totpCode.trimmed()) : std::nullopt;
    try {
        // The texts are trimmed before sending, while validate() checked them untrimmed.
        const bool signedIn = co_await auth->login(m_login.trimmed(), m_password.trimmed(), code);
        // A false result ends quietly, with no message.
        if (!signedIn || !self || !auth)
            co_return;
        co_await auth->initRealtime();
        if (!self || !auth)
            co_return;
        // This is set before a route is requested, so a late tap cannot start a second sign-in.
        m_signedIn = true;
        if (auth->needsAccountSetup())
            emit replaceRequested(u"/account-setup"_s);
        else if (auth->needsKeyRecovery())
            emit replaceRequested(u"/key-recovery"_s);
        else
            emit replaceRequested(u"/contacts"_s);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        const QString text = strippedErrorText(error);
        m_errorMessage = text;
        // The TOTP field appears only when the error text contains this phrase.
        if (text.contains(u"TOTP код требуется"_s))
            m_showTotpField = true;
        emit changed();
    }
}

/*
 * Backs the first-run setup page. setAuthProvider prefills five profile fields and forwards the
 * provider's changed signal as loadingChanged. submit starts runSubmit, which clears focus,
 * validates, and calls setupAccount with the trimmed profile and the master password as typed.
 * Outcomes go back to QML as signals: a route replacement to the contacts screen on success, a
 * snack bar text otherwise.
 */
#include "presentation/screens/account_setup_screen.h"

#include "presentation/screens/screen_text.h"

using namespace Qt::StringLiterals;

AccountSetupScreenState::AccountSetupScreenState(QObject *parent) : QObject(parent) {}

void AccountSetupScreenState::setAuthProvider(AuthProvider *authProvider)
{
    if (m_authProvider == authProvider)
        return;
    // Drops every connection from the old provider, so its changes no longer reach this state.
    if (m_authProvider)
        disconnect(m_authProvider, nullptr, this, nullptr);
    m_authProvider = authProvider;
    if (m_authProvider) {
        connect(m_authProvider, &AuthProvider::changed, this, &AccountSetupScreenState::loadingChanged);
        // Overwrites whatever the profile fields held; the two password fields are kept.
        m_firstName = m_authProvider->firstName().value_or(QString());
        m_lastName = m_authProvider->lastName().value_or(QString());
        m_phone = m_authProvider->phone().value_or(QString());
        m_email = m_authProvider->email().value_or(QString());
        m_about = m_authProvider->about().value_or(QString());
    }
    emit authProviderChanged();
    emit changed();
    emit loadingChanged();
}

AccountSetupScreenState::Fields AccountSetupScreenState::fields() const
{
    return {m_firstName, m_lastName, m_phone, m_email, m_about, m_masterPassword, m_confirmPassword};
}

void AccountSetupScreenState::setFields(const Fields &fields)
{
    m_firstName = fields.firstName;
    m_lastName = fields.lastName;
    m_phone = fields.phone;
    m_email = fields.email;
    m_about = fields.about;
    m_masterPassword = fields.masterPassword;
    m_confirmPassword = fields.confirmPassword;
    emit changed();
}

bool AccountSetupScreenState::validate()
{
    // Every message is recomputed on each call, so a corrected field loses its error.
    m_firstNameError = m_firstName.isEmpty() ? u"Введите ваше имя"_s : QString();
    if (m_masterPassword.isEmpty())
        m_masterPasswordError = u"Введите мастер-пароль"_s;
    else if (m_masterPassword.size() < 8)
        m_masterPasswordError = u"Пароль должен быть не менее 8 символов"_s;
    else
        m_masterPasswordError.clear();
    // An exact comparison, which also holds when both are empty; in that case the password message
    // already shows.
    m_confirmPasswordError = m_confirmPassword != m_masterPassword ? u"Пароли не совпадают"_s : QString();
    emit changed();
    return m_firstNameError.isEmpty() && m_masterPasswordError.isEmpty() && m_confirmPasswordError.isEmpty();
}

void AccountSetupScreenState::submit()
{
    // The task is not awaited; runSubmit guards itself with QPointer across its suspension.
    runSubmit();
}

QCoro::Task<void> AccountSetupScreenState::runSubmit()
{
    QPointer<AccountSetupScreenState> self(this);
    // Emitted before validation, even when the submit then stops.
    emit focusCleared();
    // Without a provider the submit stops after the field errors and reports nothing else.
    if (!validate() || !m_authProvider)
        co_return;
    QPointer<AuthProvider> auth = m_authProvider;
    AuthProvider::AccountDetails details;
    details.about = m_about.trimmed();
    details.email = m_email.trimmed();
    details.phone = m_phone.trimmed();
    try {
        const bool done = co_await auth->setupAccount(m_firstName.trimmed(), m_lastName.trimmed(), m_masterPassword,
                                                      details);
        // The state may have been destroyed during the await.
        if (!self)
            co_return;
        // A false answer that comes without an exception gets a generic message.
        if (done)
            emit replaceAllRequested(u"/contacts"_s);
        else
            emit errorSnackBarRequested(u"Не удалось настроить аккаунт"_s);
    } catch (const std::exception &error) {
        // Failures from setupAccount end here; only a state that still exists reports them.
        if (self)
            emit errorSnackBarRequested(strippedErrorText(error));
    }
}

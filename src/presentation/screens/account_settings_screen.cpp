/*
 * Backs the profile-editing page. setAuthProvider copies the provider's profile into the six
 * fields once and records that copy as m_start, and QML then edits the fields directly. save, also
 * reached through mayLeave, validates and sends the trimmed profile through a fresh ApiService. On
 * success it awaits the provider's refresh. Its result tells the back action whether the page may
 * close.
 */
#include "presentation/screens/account_settings_screen.h"

#include "domain/services/api_service.h"
#include "presentation/screens/screen_text.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

AccountSettingsScreenState::AccountSettingsScreenState(QObject *parent) : QObject(parent) {}

void AccountSettingsScreenState::setAuthProvider(AuthProvider *authProvider)
{
    if (m_authProvider == authProvider)
        return;
    m_authProvider = authProvider;
    // m_filled keeps a later provider, or the same one set again after null, from overwriting the
    // edits.
    if (m_authProvider && !m_filled) {
        m_filled = true;
        const AuthProvider &auth = *m_authProvider;
        setFields({auth.username().value_or(QString()), auth.firstName().value_or(QString()),
                   auth.lastName().value_or(QString()), auth.phone().value_or(QString()),
                   auth.email().value_or(QString()), auth.about().value_or(QString())});
        // The snapshot that the unchanged check in save compares against.
        m_start = fields();
    }
    emit authProviderChanged();
}

AccountSettingsScreenState::Fields AccountSettingsScreenState::fields() const
{
    return {m_username, m_firstName, m_lastName, m_phone, m_email, m_about};
}

void AccountSettingsScreenState::setFields(const Fields &fields)
{
    m_username = fields.username;
    m_firstName = fields.firstName;
    m_lastName = fields.lastName;
    m_phone = fields.phone;
    m_email = fields.email;
    m_about = fields.about;
    emit changed();
}

QString AccountSettingsScreenState::validateUsername(const QString &text)
{
    // Anchored, so the whole trimmed name must be 3 to 20 ASCII letters, digits or underscores:
    // "ab" fails, "ab_1" passes.
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(u"[a-zA-Z0-9_]{3,20}"_s));
    const QString name = text.trimmed();
    if (name.isEmpty())
        return u"Введите имя пользователя"_s;
    if (!allowed.match(name).hasMatch())
        return u"От 3 до 20 символов (A-Z, 0-9, _)"_s;
    return QString();
}

QString AccountSettingsScreenState::validateFirstName(const QString &text)
{
    return text.trimmed().isEmpty() ? u"Введите имя"_s : QString();
}

bool AccountSettingsScreenState::validate()
{
    m_usernameError = validateUsername(m_username);
    m_firstNameError = validateFirstName(m_firstName);
    // Emitted on every call, so the views also pick up messages that were cleared.
    emit changed();
    return m_usernameError.isEmpty() && m_firstNameError.isEmpty();
}

QCoro::Task<bool> AccountSettingsScreenState::save()
{
    // A back action during a save waits for that one: it closes the page when it succeeds.
    if (m_isSaving)
        co_return false;
    if (!validate())
        co_return false;
    const QPointer<AccountSettingsScreenState> self(this);
    // Compared untrimmed and before the request, so a field that differs only by spaces counts as
    // changed.
    const bool unchanged = fields() == m_start;
    // Phone, e-mail and "about" go as typed: the request trims them itself.
    const ApiService::ProfileUpdate profile{.username = m_username.trimmed(),
                                            .firstName = m_firstName.trimmed(),
                                            .lastName = m_lastName.trimmed(),
                                            .phone = m_phone,
                                            .email = m_email,
                                            .about = m_about};
    // Set before the first suspension, so a second call meanwhile returns early.
    m_isSaving = true;
    emit changed();
    try {
        ApiService api;
        co_await api.updateMe(profile);
    } catch (const std::exception &error) {
        // The state is gone, so there is nothing to update and the answer is false.
        if (!self)
            co_return false;
        m_isSaving = false;
        emit changed();
        SnackBarQueue::instance()->show(strippedErrorText(error));
        // A refused profile lets the page close only when the user changed nothing.
        co_return unchanged;
    }
    // The state was destroyed while the request ran; the service took the profile, so the answer
    // is true.
    if (!self)
        co_return true;
    // Every screen that shows the profile rebuilds with what the service holds now.
    const QPointer<AuthProvider> auth = m_authProvider;
    // Guarded on its own because the provider can be destroyed independently of this state.
    if (auth)
        co_await auth->refreshMe();
    // The refresh can outlast the state, so only a live state clears the flag.
    if (self) {
        m_isSaving = false;
        emit changed();
    }
    co_return true;
}

/*
 * Supplies the settings menu's name line, administrator card flag, version footer and sign-out
 * action, reading the user and sign-out state from the inherited m_authProvider. The running
 * version is read once, at construction.
 */
#include "presentation/screens/settings_screen.h"

#include "platform/app_version.h"

using namespace Qt::StringLiterals;

SettingsScreenState::SettingsScreenState(QObject *parent) : ProfileHeaderState(parent)
{
    loadVersion();
}

void SettingsScreenState::loadVersion()
{
    m_appVersion = AppVersion::running();
    emit changed();
}

QString SettingsScreenState::nameLine() const
{
    const QString full = fullName();
    if (!full.isEmpty())
        return full;
    // Without a provider there is no user name, so "User" is shown.
    return m_authProvider ? m_authProvider->displayName() : u"User"_s;
}

bool SettingsScreenState::showsAdminCard() const
{
    return m_authProvider && m_authProvider->userId() == administratorId;
}

QString SettingsScreenState::versionText() const
{
    // Without a known version the footer reads "Версия 1.0.0".
    return u"Версия "_s + m_appVersion.value_or(u"1.0.0"_s);
}

void SettingsScreenState::signOut()
{
    if (!m_authProvider || m_authProvider->isLoggingOut())
        return;
    m_authProvider->logout();
}

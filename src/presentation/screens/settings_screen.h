#pragma once

#include "presentation/screens/profile_header_state.h"

#include <QQmlEngine>
#include <QString>

#include <optional>

// The settings menu: the profile header, the menu, the administration card for the
// administrator, the sign-out row and the version footer.
class SettingsScreenState : public ProfileHeaderState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showsAdminCard READ showsAdminCard NOTIFY changed)
    Q_PROPERTY(bool isSigningOut READ isSigningOut NOTIFY changed)
    Q_PROPERTY(QString versionText READ versionText NOTIFY changed)

public:
    // The account that administers the service.
    static constexpr qint64 administratorId = 1;

    explicit SettingsScreenState(QObject *parent = nullptr);

    // The full name, else the user name, else "User".
    QString nameLine() const override;
    bool showsAdminCard() const;
    bool isSigningOut() const { return m_authProvider && m_authProvider->isLoggingOut(); }
    const std::optional<QString> &appVersion() const { return m_appVersion; }
    QString versionText() const;

    // The sign-out row: at once, without asking; a tap while a sign-out runs does nothing.
    Q_INVOKABLE void signOut();

private:
    void loadVersion();

    std::optional<QString> m_appVersion;
};

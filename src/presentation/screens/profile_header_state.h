#pragma once

#include "logic/auth_provider.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

// What the settings menu and the own-profile card share: the profile header read from
// AuthProvider (name, user name, avatar and its expansion) and the height a host dialog follows.
// Both rebuild whenever the provider notifies.
class ProfileHeaderState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The base of the settings menu's and the own profile's states.")
    Q_PROPERTY(AuthProvider *authProvider READ authProvider WRITE setAuthProvider NOTIFY changed)
    // The host wants the content height (a dialog); otherwise nothing is measured.
    Q_PROPERTY(bool measuresHeight READ measuresHeight WRITE setMeasuresHeight NOTIFY changed)
    Q_PROPERTY(QString nameLine READ nameLine NOTIFY changed)
    // "@" + the user name; empty when there is none.
    Q_PROPERTY(QString usernameLine READ usernameLine NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(AvatarKind avatarKind READ avatarKind NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QUrl avatarFile READ avatarFile NOTIFY changed)
    Q_PROPERTY(bool isAvatarExpanded READ isAvatarExpanded NOTIFY changed)
    Q_PROPERTY(QVariant userId READ userIdValue NOTIFY changed)

public:
    // Which picture the header shows, first that applies.
    enum class AvatarKind
    {
        NetworkAvatar,
        FileAvatar,
        InitialsAvatar
    };
    Q_ENUM(AvatarKind)

    explicit ProfileHeaderState(QObject *parent = nullptr);

    AuthProvider *authProvider() const { return m_authProvider; }
    void setAuthProvider(AuthProvider *authProvider);
    bool measuresHeight() const { return m_measuresHeight; }
    void setMeasuresHeight(bool measures);

    // The first and last name, trimmed; empty when neither is known.
    QString fullName() const;
    // The screen's own rule when there is no full name.
    virtual QString nameLine() const = 0;
    QString usernameLine() const;
    QString initials() const;
    // Up to two upper-cased first letters of the words of a name; "U" when there are none.
    static QString initialsOf(const QString &displayName);

    AvatarKind avatarKind() const;
    QString avatarUrl() const;
    QUrl avatarFile() const;

    bool isAvatarExpanded() const { return m_isAvatarExpanded; }
    bool avatarToggled() const { return m_avatarToggled; }
    const std::optional<double> &cachedHeight() const { return m_cachedHeight; }
    // A tap on the avatar: expands or collapses it; from then on the host's height stays.
    Q_INVOKABLE void toggleAvatar();

    // The list has been laid out at this height: the host hears the height to follow, or the
    // one measured before the first tap on the avatar.
    Q_INVOKABLE void layoutDone(double listHeight);

signals:
    // Rebuild: the profile, the busy flag or the header changed.
    void changed();
    void heightMeasured(double height);

protected:
    QVariant userIdValue() const;

    QPointer<AuthProvider> m_authProvider;

private:
    bool m_measuresHeight = false;
    bool m_isAvatarExpanded = false;
    bool m_avatarToggled = false;
    std::optional<double> m_cachedHeight;
};

#pragma once

#include "domain/services/api_service.h"
#include "presentation/back_guard.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>

// Which of the user's data other users may see. The service keeps the values and this device
// mirrors them in five preferences; a back action saves them and the page always closes.
class PrivacySettingsScreenState : public QObject, public BackGuard
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showEmail READ showEmail WRITE setShowEmail NOTIFY changed)
    Q_PROPERTY(bool showPhone READ showPhone WRITE setShowPhone NOTIFY changed)
    Q_PROPERTY(bool showAvatar READ showAvatar WRITE setShowAvatar NOTIFY changed)
    Q_PROPERTY(bool showAbout READ showAbout WRITE setShowAbout NOTIFY changed)
    Q_PROPERTY(bool showLastOnline READ showLastOnline WRITE setShowLastOnline NOTIFY changed)
    // The service's values have arrived: until then the switches cannot be moved.
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)

public:
    using Flags = ApiService::PrivacySettings;

    explicit PrivacySettingsScreenState(QObject *parent = nullptr);

    bool showEmail() const { return m_flags.showEmail; }
    bool showPhone() const { return m_flags.showPhone; }
    bool showAvatar() const { return m_flags.showAvatar; }
    bool showAbout() const { return m_flags.showAbout; }
    bool showLastOnline() const { return m_flags.showLastOnline; }
    // Moving a switch only changes the flag on screen.
    void setShowEmail(bool on) { setFlag(&Flags::showEmail, on); }
    void setShowPhone(bool on) { setFlag(&Flags::showPhone, on); }
    void setShowAvatar(bool on) { setFlag(&Flags::showAvatar, on); }
    void setShowAbout(bool on) { setFlag(&Flags::showAbout, on); }
    void setShowLastOnline(bool on) { setFlag(&Flags::showLastOnline, on); }
    const Flags &flags() const { return m_flags; }
    bool isLoaded() const { return m_isLoaded; }
    bool isSaving() const { return m_isSaving; }

    // Both reads together: the stored preferences (at once), then the service's values.
    Q_INVOKABLE void start();
    void loadPreferences();
    QCoro::Task<void> loadServerSettings();
    // The service's map as flags: a missing or null value is true; any other value that is no
    // boolean throws.
    static Flags flagsFrom(const QJsonObject &map);

    // Sends the five flags; nothing when the service's values never arrived, or a save runs.
    QCoro::Task<void> saveToServer();
    QCoro::Task<bool> mayLeave() override;

signals:
    void changed();

private:
    void setFlag(bool Flags::*flag, bool on);
    static void writePreferences(const Flags &flags);

    Flags m_flags{true, true, true, true, true};
    bool m_isLoaded = false;
    bool m_isSaving = false;
};

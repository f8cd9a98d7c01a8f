#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

// The system's prompt that asks the person at the computer to confirm who they are (a
// fingerprint, a face, the device PIN). The process has one; tests install a scripted double.
class UserPresence
{
public:
    struct Availability
    {
        bool canCheckBiometrics = false;
        bool isDeviceSupported = false;
        QStringList enrolledKinds{};

        // The prompt can be used: every answer says so.
        bool usable() const { return canCheckBiometrics && isDeviceSupported && !enrolledKinds.isEmpty(); }
    };

    virtual ~UserPresence() = default;

    // Throws when the system cannot be asked.
    virtual QCoro::Task<Availability> availability() = 0;
    // Shows the prompt with the reason; true when the user confirmed. Throws on a failure of
    // the prompt itself.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;

    // The process-wide facility: the platform's own unless one was installed.
    static std::shared_ptr<UserPresence> instance();
    static void setInstance(std::shared_ptr<UserPresence> presence);
};

// Linux desktops offer no prompt a program can rely on to confirm the user: none is available.
class UnavailableUserPresence : public UserPresence
{
public:
    QCoro::Task<Availability> availability() override;
    QCoro::Task<bool> authenticate(QString reason) override;
};

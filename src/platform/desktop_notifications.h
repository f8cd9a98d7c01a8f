#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class NotificationShowOutcome;

// Who the notifications come from. The user model id and the activator GUID identify the
// program to Windows toasts; the Linux build keeps them but does not use them.
struct NotificationIdentity
{
    QString displayName;
    QString appUserModelId;
    QString activatorGuid;
    QString iconPath; // empty: no icon
};

// Desktop notifications of the program: show, cancel, and the click that comes back with
// the notification's payload. Linux: org.freedesktop.Notifications over D-Bus.
//
// Every call to the notification server is asynchronous; without a server, showing answers
// false after one diagnostic line and nothing waits on it. Our ids are 64-bit (message ids);
// each is mapped to the 32-bit id the server gives its notification.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    // Receives the payload of the clicked notification (a null text when it had none).
    using ClickHandler = std::function<void(const QString &payload)>;

    // The command-line argument that carries the payload of a notification that started us.
    static QString launchArgumentPrefix();

    explicit DesktopNotifications(QObject *parent = nullptr);
    // A server other than the session bus's standard one: tests run their own.
    DesktopNotifications(const QDBusConnection &bus, const QString &service, QObject *parent = nullptr);

    // Also reads the launch payload from `arguments` ("--notification-payload=TEXT").
    void initialize(const NotificationIdentity &identity, ClickHandler onClick,
                    const QStringList &arguments = QCoreApplication::arguments());
    bool isInitialized() const { return m_initialized; }
    const NotificationIdentity &identity() const { return m_identity; }

    // The payload of the notification whose click started the program; none when it was not
    // started that way.
    std::optional<QString> launchPayload() const { return m_launchPayload; }

    // Shows a notification, replacing the one shown earlier under the same id. Answers whether
    // the server took it, waiting at most answerWait for that: a server slower than that gets
    // false here, and its id is still recorded (or the notification closed, when cancelled
    // meanwhile) once it answers.
    QCoro::Task<bool> show(qint64 id, QString title, QString text, QString payload);
    void cancel(qint64 id);

    // How long show() waits for the server's answer; tests shorten it.
    std::chrono::milliseconds answerWait{2000};

private slots:
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    // The server's part of show(): the outcome is settled when the server has answered.
    QCoro::Task<void> deliver(qint64 id, QString title, QString text, QString payload,
                              std::shared_ptr<NotificationShowOutcome> outcome);
    QCoro::Task<std::optional<bool>> bodyMarkup();
    void forget(uint serverId);
    void close(uint serverId);

    QDBusConnection m_bus;
    const QString m_service;
    bool m_initialized = false;
    NotificationIdentity m_identity;
    ClickHandler m_onClick;
    std::optional<QString> m_launchPayload;
    std::optional<bool> m_bodyMarkup;

    QHash<qint64, uint> m_serverIds;  // our id -> the server's id
    QHash<uint, qint64> m_ids;        // the server's id -> our id
    QHash<uint, QString> m_payloads;  // the server's id -> payload
    QHash<qint64, quint64> m_cancels; // our id -> how often it was cancelled
};

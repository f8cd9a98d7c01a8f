#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>

QT_FORWARD_DECLARE_CLASS(QJsonObject)

// One signed-in device of the user. Immutable, with value equality: the device list compares whole
// sessions to decide what changed.
class Session
{
public:
    struct Fields
    {
        qint64 id = 0;
        std::optional<qint64> userId{};
        std::optional<QString> sessionToken{};
        QString deviceName{};
        QString ipAddress{};
        std::optional<QString> appName{};
        std::optional<QString> appVersion{};
        std::optional<QString> platform{};
        QDateTime createdAt{};
        QDateTime lastActive{};
        bool isCurrent = false;
    };

    Session() = default;
    explicit Session(Fields fields) : m_f(std::move(fields)) {}

    // Throws AppError when a key holds the wrong type or a time is missing or does not parse.
    static Session fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    qint64 id() const { return m_f.id; }
    std::optional<qint64> userId() const { return m_f.userId; }
    const std::optional<QString> &sessionToken() const { return m_f.sessionToken; }
    const QString &deviceName() const { return m_f.deviceName; }
    const QString &ipAddress() const { return m_f.ipAddress; }
    const std::optional<QString> &appName() const { return m_f.appName; }
    const std::optional<QString> &appVersion() const { return m_f.appVersion; }
    const std::optional<QString> &platform() const { return m_f.platform; }
    const QDateTime &createdAt() const { return m_f.createdAt; }
    const QDateTime &lastActive() const { return m_f.lastActive; }
    bool isCurrent() const { return m_f.isCurrent; }

    // Every field; times compare by instant and by whether they are UTC.
    bool operator==(const Session &other) const;

    // "Session(id: …, userId: …, …, isCurrent: …)": every field but the session token.
    QString toString() const;

private:
    Fields m_f;
};

size_t qHash(const Session &session, size_t seed = 0) noexcept;

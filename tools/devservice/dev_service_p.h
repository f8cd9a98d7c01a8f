#pragma once

#include "dev_service.h"

#include <QPointer>
#include <QWebSocket>

#include <QJsonValue>

#include <cmath>
#include <optional>

namespace devservice {

struct DevService::Account
{
    int id = 0;
    QString username;
    QString passwordHash;
    QString firstName;
    QString lastName;
    QString phone;
    QString email;
    QString about;
    QString publicKey;
    QString encryptedPrivateKey;
    QString avatarFileId;
    QByteArray totpSecret;        // active second factor
    QByteArray pendingTotpSecret; // enabling, not yet verified
    bool blocked = false;
    bool showEmail = true;
    bool showPhone = true;
    bool showAvatar = true;
    bool showAbout = true;
    bool showLastOnline = true;
    QDateTime createdAt;
};

struct DevService::Session
{
    qint64 id = 0;
    int userId = 0;
    QString deviceName;
    QString ipAddress;
    QString platform;
    QString appName;
    QString appVersion;
    QDateTime createdAt;
    QDateTime lastActive;
    QByteArray refreshHash; // only the hash of the current refresh token is kept
};

struct DevService::Media
{
    QString id;
    int ownerId = 0;
    QString purpose;
    QString fileName;
    QByteArray data;
    QSet<int> readers; // users besides the owner who may fetch it
};

struct DevService::Connection
{
    QPointer<QWebSocket> socket;
    int userId = 0;
    qint64 sessionId = 0;
    bool online = true;
    bool frozen = false;
    QString qrRoom; // set on the QR socket, which has no user
};

struct DevService::QrRoom
{
    QList<Connection *> waiting;
    bool authorized = false;
};

struct DevService::Fault
{
    QString path;
    int status = 500;
    int remaining = 1;
    QJsonObject body;
    std::optional<QJsonArray> list; // answered instead of body when set
};

struct DevService::AuthContext
{
    int userId = 0;
    qint64 sessionId = 0;
    std::shared_ptr<Account> account;
};

// A JSON number that is a whole number from 0 to max; anything else is none. The range is checked
// before the cast, which is undefined for a double outside it.
inline std::optional<qint64> wholeNumber(const QJsonValue &value, double max)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!(d >= 0 && d <= max) || d != std::trunc(d))
        return std::nullopt;
    return qint64(d);
}

inline QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace devservice

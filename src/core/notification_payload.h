#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The text a desktop notification carries and gives back when it is clicked: a JSON object
// {"type": "enc_message", "sender_id": user id, "timestamp": text}.
namespace NotificationPayload {

// Preferences that carry a clicked notification across start-up.
inline const QString launchDataKey = QStringLiteral("notification_launch_data");
inline const QString lastHandledPayloadKey = QStringLiteral("notification_last_handled_payload");

// The payload as a JSON object; none, with the reason in `error`, when it is not one.
std::optional<QJsonObject> decodeObject(const QString &payload, QString *error = nullptr);

struct SenderId
{
    std::optional<qint64> id; // none unless the text form is a decimal integer
    QString text;             // the value's text form; empty when it is missing or null
};

// "sender_id" read as the text form of its value, that text as a decimal integer.
SenderId senderIdOf(const QJsonObject &payload);

// The payload of a message notification, with its keys in the order above.
QString encode(qint64 senderId, const QString &timestamp);

} // namespace NotificationPayload

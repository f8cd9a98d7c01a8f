/*
 * Reads and writes notification payloads. decodeObject turns the shared decoder's outcome into one
 * error text. senderIdOf reduces "sender_id" of any JSON type to text and then to an integer.
 * encode writes the three keys in a fixed order through OrderedJson.
 */
#include "core/notification_payload.h"

#include "core/json_text.h"
#include "core/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

std::optional<QJsonObject> NotificationPayload::decodeObject(const QString &payload, QString *error)
{
    JsonText::DecodedObject decoded = JsonText::decodeObject(payload);
    // A null parse error means the text was valid JSON of another kind, so the two failures get
    // different texts; without `error` the reason is dropped.
    if (!decoded.object && error)
        *error = decoded.parseError.isNull() ? u"the payload is not a JSON object"_s : u"FormatException: "_s + decoded.parseError;
    return decoded.object;
}

NotificationPayload::SenderId NotificationPayload::senderIdOf(const QJsonObject &payload)
{
    const QJsonValue value = payload.value("sender_id"_L1);
    QString text;
    switch (value.type()) {
    case QJsonValue::String:
        text = value.toString();
        break;
    case QJsonValue::Double:
    case QJsonValue::Bool:
        // toVariant keeps a JSON integer as an integer but "42.0" as a double, and that double's
        // text can lose its point.
        text = value.toVariant().toString();
        // A number written with a fraction or exponent is no id, even when it is whole ("42.0").
        if (value.toVariant().typeId() == QMetaType::Double && !text.contains(u'.') && !text.contains(u'e'))
            text += u".0"_s;
        break;
    case QJsonValue::Array:
        // Arrays and objects keep their compact JSON text, which never reads as an integer, so
        // they give text but no id.
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Object:
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    bool ok = false;
    // A missing or null value leaves the text empty, which fails here and gives no id and empty
    // text.
    const qint64 id = text.toLongLong(&ok, 10);
    return {ok ? std::optional<qint64>(id) : std::nullopt, text};
}

QString NotificationPayload::encode(qint64 senderId, const QString &timestamp)
{
    return QString::fromUtf8(OrderedJson::object(
        {{"type"_L1, u"enc_message"_s}, {"sender_id"_L1, senderId}, {"timestamp"_L1, timestamp}}));
}

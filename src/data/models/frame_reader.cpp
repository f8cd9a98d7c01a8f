/*
 * Reads fields of service frames leniently and checks whether a frame holds what its type needs.
 * The instance readers look a field up under several keys through value, then pass the first
 * non-null hit to the static converters. text is the base form: id parses it, and time parses the
 * same text. problemOf works on a whole frame instead: it picks the fields the type needs and runs
 * each one through missing. missing reuses idOf and IsoTime::parse, so the check and the later
 * reads agree on what is usable.
 */
#include "data/models/frame_reader.h"

#include "core/iso_time.h"

#include <QCborValue>
#include <QList>
#include <QLocale>

using namespace Qt::StringLiterals;

QJsonValue FrameReader::value(Keys keys) const
{
    // Keys are tried in the order given. A key holding null is passed over like an absent one, so
    // with {"receiver_id", "receiverId"} a null first value falls through to the second key.
    for (QLatin1StringView key : keys) {
        const QJsonValue v = m_object.value(key);
        if (!v.isUndefined() && !v.isNull())
            return v;
    }
    // Also reached for an empty key list.
    return QJsonValue(QJsonValue::Undefined);
}

std::optional<QString> FrameReader::text(Keys keys) const
{
    return textOf(value(keys));
}

std::optional<qint64> FrameReader::id(Keys keys) const
{
    return idOf(value(keys));
}

std::optional<QDateTime> FrameReader::time(Keys keys) const
{
    const std::optional<QString> t = text(keys);
    return t ? IsoTime::parse(*t) : std::nullopt;
}

std::optional<QString> FrameReader::textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double: {
        // Integral numbers are kept as integers by the JSON reader, however they were written.
        const QCborValue c = QCborValue::fromJsonValue(value);
        if (c.isInteger())
            return QString::number(c.toInteger());
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    default:
        // Null, undefined, arrays and objects have no text form.
        return std::nullopt;
    }
}

std::optional<qint64> FrameReader::idOf(const QJsonValue &value)
{
    const std::optional<QString> t = textOf(value);
    if (!t)
        return std::nullopt;
    bool ok = false;
    // Parses the text form in base 10, so the string "17" and the number 17 both give 17, while
    // "17a", "" and 2.5 give none.
    const qint64 n = t->toLongLong(&ok, 10);
    return ok ? std::optional(n) : std::nullopt;
}

std::optional<QDateTime> FrameReader::serviceTimeOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const std::optional<QDateTime> parsed = IsoTime::parse(value.toString());
    // The local offset is added only to a parsed time; a string that does not parse gives none
    // before any shift.
    return parsed ? std::optional(IsoTime::addLocalOffset(*parsed)) : std::nullopt;
}

namespace {

enum class Need
{
    id,   // an integer
    text, // a string
    time, // an ISO-8601 time in a string
};

struct Field
{
    QLatin1StringView key;
    Need need;
    QLatin1StringView alternative = {}; // another key that may stand for it
};

// Returns none when the field, or its alternative, is usable for its need. Otherwise it returns a
// message naming the primary key, the kind it needed and whether it was absent or unusable.
std::optional<QString> missing(const QJsonObject &frame, const Field &field)
{
    QJsonValue v = frame.value(field.key);
    // The alternative is read only when the primary key is absent or null. A primary key with a
    // wrong value is reported even when the alternative would do.
    if ((v.isUndefined() || v.isNull()) && !field.alternative.isEmpty())
        v = frame.value(field.alternative);
    bool usable = false;
    switch (field.need) {
    case Need::id:
        usable = FrameReader::idOf(v).has_value();
        break;
    case Need::text:
        // Text must be a real string here, unlike FrameReader::text, which also gives text for
        // numbers and booleans.
        usable = v.isString();
        break;
    case Need::time:
        usable = v.isString() && IsoTime::parse(v.toString()).has_value();
        break;
    }
    if (usable)
        return std::nullopt;
    const QString what = field.need == Need::id ? u"целое число"_s : field.need == Need::text ? u"строка"_s : u"время"_s;
    const QString state = v.isUndefined() || v.isNull() ? u"нет поля"_s : u"негодное поле"_s;
    // The message names field.key even when the value was read from the alternative.
    return state + u" \""_s + field.key + u"\" ("_s + what + u")"_s;
}

} // namespace

std::optional<QString> FrameReader::problemOf(const QJsonObject &frame)
{
    const QJsonValue typeValue = frame.value(u"type"_s);
    // A missing or non-string type stops the check before any field is looked at.
    if (!typeValue.isString())
        return u"нет типа"_s;
    const QString type = typeValue.toString();
    // An optional field that is there must be usable too.
    const auto present = [&](QLatin1StringView key) {
        const QJsonValue v = frame.value(key);
        return !v.isUndefined() && !v.isNull();
    };
    QList<Field> needs;
    if (type == u"private_message") {
        needs = {{"id"_L1, Need::id},
                 {"sender_id"_L1, Need::id},
                 {"receiver_id"_L1, Need::id, "recipient_id"_L1},
                 {"content"_L1, Need::text},
                 {"timestamp"_L1, Need::time}};
    } else if (type == u"message_sent") {
        needs = {{"receiver_id"_L1, Need::id}, {"server_id"_L1, Need::id}};
        if (present("temp_id"_L1))
            needs.append({"temp_id"_L1, Need::id});
        if (present("timestamp"_L1))
            needs.append({"timestamp"_L1, Need::time});
    } else if (type == u"message_delivered") {
        // Chosen by whether the key is there, not by its value: a temp_id of null still selects
        // this branch and is then reported as missing.
        if (frame.contains(u"temp_id"_s))
            needs = {{"temp_id"_L1, Need::id}, {"server_id"_L1, Need::id}};
        else
            needs = {{"message_id"_L1, Need::id}};
    } else if (type == u"message_read" || type == u"message_deleted") {
        needs = {{"message_id"_L1, Need::id}};
    } else if (type == u"message_edited") {
        needs = {{"message_id"_L1, Need::id}, {"sender_id"_L1, Need::id}, {"content"_L1, Need::text}};
    } else if (type == u"all_chat_read") {
        needs = {{"reader_id"_L1, Need::id}};
    } else if (type == u"chat_deleted") {
        needs = {{"contact_id"_L1, Need::id}};
    } else if (type == u"user_online" || type == u"user_offline" || type == u"user_updated") {
        needs = {{"user_id"_L1, Need::id}};
    } else if (type == u"typing" || type == u"stop_typing") {
        needs = {{"sender_id"_L1, Need::id}};
    } else if (type == u"call_created") {
        needs = {{"call_id"_L1, Need::text}};
    } else if (type != u"session_terminated") {
        return u"неизвестный тип"_s;
    }
    // Fields are checked in list order, and the first problem found is the one returned.
    for (const Field &field : std::as_const(needs)) {
        if (std::optional<QString> problem = missing(frame, field))
            return problem;
    }
    return std::nullopt;
}

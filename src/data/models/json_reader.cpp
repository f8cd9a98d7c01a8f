/*
 * Implements JsonReader's typed reads. The strict ones throw AppError through fail, and the
 * lenient ones return zero, false or none instead. Every read with a fallback goes through pick,
 * which also returns the key actually read so that errors name it. Whole numbers come through
 * jsonInteger, which reads them exactly rather than through a double. timeText turns strings and
 * whole numbers into the text that the lenient integer and time reads parse.
 */
#include "data/models/json_reader.h"

#include "core/app_error.h"
#include "core/iso_time.h"

#include <QCborValue>
#include <cmath>

using namespace Qt::StringLiterals;

// The text a value stands for where a number or a time may come as either: strings and whole
// numbers; other values have no text that could ever parse.
std::optional<QString> JsonReader::timeText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    // A fractional number such as 2.5 gives none, so it can never become a time or a lenient
    // integer.
    if (const std::optional<qint64> n = jsonInteger(v))
        return QString::number(*n);
    return std::nullopt;
}

// QJsonDocument keeps every integral number that fits as an integer, however it was written.
std::optional<qint64> jsonInteger(const QJsonValue &v)
{
    const QCborValue c = QCborValue::fromJsonValue(v);
    // Numbers that are fractional or outside the 64-bit range are not CBOR integers and fall
    // through to none.
    if (c.isInteger())
        return c.toInteger();
    return std::nullopt;
}

JsonReader::Picked JsonReader::pick(QLatin1StringView key, QLatin1StringView fallback) const
{
    const QJsonValue first = m_object.value(key);
    // With an empty fallback the first key is returned even when its value is absent, and the
    // caller deals with the absence.
    if (!isAbsent(first) || fallback.isEmpty())
        return {key, first};
    return {fallback, m_object.value(fallback)};
}

void JsonReader::fail(QLatin1StringView key, QLatin1StringView expected) const
{
    throw AppError(m_model + u": \""_s + key + u"\" is not "_s + expected);
}

std::optional<QString> JsonReader::optionalString(QLatin1StringView key, QLatin1StringView fallback) const
{
    const auto [k, v] = pick(key, fallback);
    return optionalStringValue(k, v);
}

std::optional<QString> JsonReader::optionalStringValue(QLatin1StringView key, const QJsonValue &v) const
{
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isString())
        fail(key, "a string"_L1);
    return v.toString();
}

QString JsonReader::string(QLatin1StringView key, QLatin1StringView fallback,
                           const QString &defaultValue) const
{
    return optionalString(key, fallback).value_or(defaultValue);
}

QString JsonReader::requiredString(QLatin1StringView key) const
{
    const QJsonValue v = m_object.value(key);
    // Absent and null both fail here, since neither is a string.
    if (!v.isString())
        fail(key, "a string"_L1);
    return v.toString();
}

qint64 JsonReader::integer(QLatin1StringView key) const
{
    return integerValue(key, m_object.value(key));
}

qint64 JsonReader::integerValue(QLatin1StringView key, const QJsonValue &value) const
{
    const std::optional<qint64> n = jsonInteger(value);
    if (!n)
        fail(key, "an integer"_L1);
    return *n;
}

qint64 JsonReader::lenientInteger(QLatin1StringView key, QLatin1StringView fallback) const
{
    return lenientIntegerValue(pick(key, fallback).value);
}

qint64 JsonReader::lenientIntegerValue(const QJsonValue &value)
{
    const std::optional<QString> text = timeText(value);
    // Absent, null, booleans, arrays, objects and fractional numbers all read as 0, and so do
    // strings that do not parse: "42" gives 42, "4x" gives 0.
    if (!text)
        return 0;
    bool ok = false;
    const qint64 n = text->toLongLong(&ok, 10);
    return ok ? n : 0;
}

std::optional<qint64> JsonReader::optionalTruncated(QLatin1StringView key) const
{
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return std::nullopt;
    // Whole numbers are returned as jsonInteger read them, without passing through the truncation
    // below.
    if (const std::optional<qint64> n = jsonInteger(v))
        return n;
    if (!v.isDouble())
        fail(key, "a number"_L1);
    // Checked before the cast: converting a double outside the integer range is undefined.
    const double t = std::trunc(v.toDouble());
    // The negated form also rejects NaN, since every comparison with NaN is false. Within range,
    // 3.9 gives 3 and -3.9 gives -3.
    if (!(t >= -0x1p63 && t < 0x1p63))
        fail(key, "a number in the integer range"_L1);
    return static_cast<qint64>(t);
}

qint64 JsonReader::truncated(QLatin1StringView key) const
{
    const std::optional<qint64> n = optionalTruncated(key);
    if (!n)
        fail(key, "a number"_L1);
    return *n;
}

bool JsonReader::isTrue(QLatin1StringView key, QLatin1StringView fallback) const
{
    return isTrueValue(pick(key, fallback).value);
}

bool JsonReader::isTrueValue(const QJsonValue &v)
{
    // The string "true" and the number 1 both count as false.
    return v.isBool() && v.toBool();
}

bool JsonReader::boolean(QLatin1StringView key, bool defaultValue) const
{
    return booleanValue(key, m_object.value(key), defaultValue);
}

bool JsonReader::booleanValue(QLatin1StringView key, const QJsonValue &v, bool defaultValue) const
{
    if (isAbsent(v))
        return defaultValue;
    if (!v.isBool())
        fail(key, "a boolean"_L1);
    return v.toBool();
}

bool JsonReader::requiredBoolean(QLatin1StringView key) const
{
    const QJsonValue v = m_object.value(key);
    if (!v.isBool())
        fail(key, "a boolean"_L1);
    return v.toBool();
}

std::optional<QDateTime> JsonReader::lenientTime(QLatin1StringView key, QLatin1StringView fallback) const
{
    const std::optional<QString> text = timeText(pick(key, fallback).value);
    return text ? IsoTime::parse(*text) : std::nullopt;
}

QDateTime JsonReader::requiredTime(QLatin1StringView key) const
{
    // A missing or non-string value fails as a string first; only a string that does not parse
    // fails as a time.
    const std::optional<QDateTime> t = IsoTime::parse(requiredString(key));
    if (!t)
        fail(key, "an ISO-8601 time"_L1);
    return *t;
}

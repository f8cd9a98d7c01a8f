#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <optional>

// Typed reads of one JSON object of the service. A value of the wrong type throws AppError naming
// the model and the key; nothing is converted silently except where a method says so.
class JsonReader
{
public:
    JsonReader(const QJsonObject &object, QLatin1StringView model) : m_object(object), m_model(model) {}

    // Methods with a fallback key read it only when the first key is absent or null.

    // A string, or none when absent or null.
    std::optional<QString> optionalString(QLatin1StringView key, QLatin1StringView fallback = {}) const;
    // A string, or defaultValue when absent or null.
    QString string(QLatin1StringView key, QLatin1StringView fallback, const QString &defaultValue) const;
    // A string that must be there.
    QString requiredString(QLatin1StringView key) const;

    // A whole number that must be there.
    qint64 integer(QLatin1StringView key) const;
    // Any value: its text parsed as a base-10 integer; absent, null or not a number gives 0.
    qint64 lenientInteger(QLatin1StringView key, QLatin1StringView fallback = {}) const;
    // A number that must be there, truncated towards zero.
    qint64 truncated(QLatin1StringView key) const;
    // A number truncated towards zero, or none when absent or null.
    std::optional<qint64> optionalTruncated(QLatin1StringView key) const;

    // True only when the value is the boolean true; any other value counts as false.
    bool isTrue(QLatin1StringView key, QLatin1StringView fallback = {}) const;
    // A boolean, or defaultValue when absent or null.
    bool boolean(QLatin1StringView key, bool defaultValue) const;
    // A boolean that must be there.
    bool requiredBoolean(QLatin1StringView key) const;

    // Any value: its text read as an ISO-8601 time (see IsoTime::parse); none when it is no time.
    std::optional<QDateTime> lenientTime(QLatin1StringView key, QLatin1StringView fallback = {}) const;
    // An ISO-8601 text that must be there and must parse.
    QDateTime requiredTime(QLatin1StringView key) const;

    // The same rules on a value already taken from the object, for a reader that walks the
    // object's members once instead of looking each key up; key names the value in errors.
    std::optional<QString> optionalStringValue(QLatin1StringView key, const QJsonValue &value) const;
    qint64 integerValue(QLatin1StringView key, const QJsonValue &value) const;
    static qint64 lenientIntegerValue(const QJsonValue &value);
    static bool isTrueValue(const QJsonValue &value);
    bool booleanValue(QLatin1StringView key, const QJsonValue &value, bool defaultValue) const;
    // The text a lenient time is read from: strings and whole numbers; none for anything else.
    static std::optional<QString> timeText(const QJsonValue &value);

    static bool isAbsent(const QJsonValue &value) { return value.isUndefined() || value.isNull(); }

private:
    struct Picked
    {
        QLatin1StringView key;
        QJsonValue value;
    };
    Picked pick(QLatin1StringView key, QLatin1StringView fallback) const;
    [[noreturn]] void fail(QLatin1StringView key, QLatin1StringView expected) const;

    const QJsonObject &m_object;
    QLatin1StringView m_model;
};

// A JSON number that is a whole qint64, exactly as the text gave it (never through a double); none
// for anything else, also for a number outside the 64-bit range.
std::optional<qint64> jsonInteger(const QJsonValue &value);

// A JSON null for an absent value.
template <typename T> QJsonValue jsonOrNull(const std::optional<T> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

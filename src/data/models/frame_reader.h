#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <initializer_list>
#include <optional>

// Lenient reads of the fields of a real-time frame, a history item or a stored row (whose keys
// are the camelCase forms of the same names). A field is looked up under its keys in order and
// the first one present with a non-null value wins. Every value is taken by its text form, so a
// number may come as a string and the other way round; what has no usable text form reads as none.
// This is the one place that decides what a malformed id, time or text means.
class FrameReader
{
public:
    using Keys = std::initializer_list<QLatin1StringView>;

    explicit FrameReader(const QJsonObject &object) : m_object(object) {}

    // The first present, non-null value; undefined when none is.
    QJsonValue value(Keys keys) const;

    // Strings as they are, numbers and booleans written out; none for a missing value, an array or
    // an object.
    std::optional<QString> text(Keys keys) const;
    // The base-10 integer of the text form; none when there is none or it does not parse.
    std::optional<qint64> id(Keys keys) const;
    // The ISO-8601 time of the text form (IsoTime::parse); none when it is no time.
    std::optional<QDateTime> time(Keys keys) const;

    static std::optional<QString> textOf(const QJsonValue &value);
    static std::optional<qint64> idOf(const QJsonValue &value);
    // A time of the service (UTC without a zone) as local time: the parsed text plus the local
    // offset of this moment; none when absent or not a time.
    static std::optional<QDateTime> serviceTimeOf(const QJsonValue &value);

    // What makes a frame of the service unusable for what its type is for (the type missing or
    // unknown, a field it needs missing or of no use), in words for the diagnostics that name
    // only the fields; none for a well-formed frame.
    static std::optional<QString> problemOf(const QJsonObject &frame);

private:
    const QJsonObject &m_object;
};

#pragma once

#include <QDateTime>
#include <QHash>
#include <QStringView>
#include <optional>

// The one place that writes and reads ISO-8601 times.
//
// QDateTime carries milliseconds, so fractional digits past the third are dropped on reading and the
// writer always gives exactly three. Only two kinds of values are written: UTC (with a trailing "Z")
// and local time (without a zone); any other zone is written as local time, which keeps the instant.
namespace IsoTime {

// "2024-05-01T09:30:00.250" for local time, "2024-05-01T09:30:00.250Z" for UTC; a null text when
// the time is invalid.
QString write(const QDateTime &time);

// The same with a blank between date and time: the text form values use in readable output.
QString text(const QDateTime &time);

// Reads "YYYY-MM-DD", optionally followed by "T" or a blank and "hh", "hh:mm", "hh:mm:ss" or
// "hh:mm:ss.f…" (any number of fractional digits, "." or ","), optionally followed by "Z" or an offset
// "±hh", "±hhmm", "±hh:mm"; the hyphens and colons may be left out. A time with a zone comes back in
// UTC; a time without one comes back as that wall-clock time in local time. Anything else: nullopt.
std::optional<QDateTime> parse(QStringView text);

// Like parse, but a time without a zone means UTC: the service's form. The result is in UTC.
std::optional<QDateTime> parseUtc(QStringView text);

// True for values written with a trailing "Z".
bool isUtc(const QDateTime &time);

// The local zone's offset from UTC, in seconds, at this moment.
int localUtcOffsetNow();

// The service sends UTC wall-clock times that parse() reads as local ones; readers that show or
// compare them shift them by the local offset of the moment of reading.
QDateTime addLocalOffset(const QDateTime &time, int offsetSeconds = localUtcOffsetNow());

// addLocalOffset(parse(text), offsetSeconds) for the many times of one answer, with one question
// to the C library for the zone per time instead of four: each costs a check of the zone's file.
class ShiftedTimes
{
public:
    explicit ShiftedTimes(int offsetSeconds) : m_offsetSeconds(offsetSeconds) {}
    // The time, and its milliseconds since the epoch in msecs.
    std::optional<QDateTime> read(QStringView text, qint64 &msecs);

private:
    // The local offset that holds throughout the wall-clock day, or none when it changes then.
    std::optional<int> dayOffset(QDate day);

    int m_offsetSeconds;
    QHash<QDate, std::optional<int>> m_days;
};

} // namespace IsoTime

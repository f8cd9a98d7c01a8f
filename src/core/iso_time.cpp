#include "core/iso_time.h"

namespace IsoTime {
namespace {

struct Fields
{
    QDate date;
    QTime time;
    std::optional<int> offsetSeconds; // none: the text names no zone
};

// Reads text[at..at+count) as ASCII digits; -1 when any of them is not one.
int digits(QStringView text, qsizetype at, qsizetype count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Extended and basic forms; the time, its parts and the zone are each optional, and a zone only
// follows a time. Read by hand: a chat list reads a thousand of these on its way to the screen.
std::optional<Fields> split(QStringView text)
{
    // One final line break is let through, as the end of a regular expression lets it.
    if (text.endsWith(u'\n'))
        text.chop(1);
    qsizetype at = 0;
    const auto skip = [&](char16_t c) {
        if (at < text.size() && text[at] == c)
            ++at;
    };
    const auto take = [&](qsizetype count) {
        const int value = digits(text, at, count);
        if (value >= 0)
            at += count;
        return value;
    };
    const auto next = [&]() { return at < text.size() ? text[at].unicode() : u'\0'; };

    const int year = take(4);
    if (year < 0)
        return std::nullopt;
    skip(u'-');
    const int month = take(2);
    if (month < 0)
        return std::nullopt;
    skip(u'-');
    const int day = take(2);
    if (day < 0)
        return std::nullopt;

    int hour = 0, minute = 0, second = 0, millis = 0;
    std::optional<int> offsetSeconds;
    if (at < text.size()) {
        if (next() != u' ' && next() != u'T')
            return std::nullopt;
        ++at;
        if ((hour = take(2)) < 0)
            return std::nullopt;
        // Each later part is there only when its digits are; a colon without them ends nothing.
        const auto part = [&](int &value) {
            const qsizetype from = at;
            skip(u':');
            if ((value = take(2)) >= 0)
                return true;
            value = 0;
            at = from;
            return false;
        };
        if (part(minute) && part(second) && (next() == u'.' || next() == u',')) {
            const qsizetype from = ++at;
            while (at < text.size() && digits(text, at, 1) >= 0)
                ++at;
            if (at == from)
                return std::nullopt;
            // Digits past milliseconds are dropped, never rounded into the next second.
            for (qsizetype i = from; i < from + 3; ++i)
                millis = millis * 10 + (i < at ? text[i].unicode() - u'0' : 0);
        }
        if (at < text.size()) {
            skip(u' ');
            const char16_t zone = next();
            if (zone == u'z' || zone == u'Z') {
                ++at;
                offsetSeconds = 0;
            } else if (zone == u'+' || zone == u'-') {
                ++at;
                const int hours = take(2);
                if (hours < 0)
                    return std::nullopt;
                int minutes = 0;
                part(minutes);
                offsetSeconds = (zone == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
            } else {
                return std::nullopt;
            }
        }
        if (at != text.size())
            return std::nullopt;
    }

    Fields f;
    f.date = QDate(year, month, day);
    f.time = QTime(hour, minute, second, millis);
    if (!f.date.isValid() || !f.time.isValid())
        return std::nullopt;
    f.offsetSeconds = offsetSeconds;
    return f;
}

QString format(const QDateTime &time, char separator)
{
    if (!time.isValid())
        return {};
    const bool utc = isUtc(time);
    const QDateTime t = utc || time.timeSpec() == Qt::LocalTime ? time : time.toLocalTime();
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%04d-%02d-%02d%c%02d:%02d:%02d.%03d%s", d.year(), d.month(), d.day(), separator,
                             c.hour(), c.minute(), c.second(), c.msec(), utc ? "Z" : "");
}

} // namespace

QString write(const QDateTime &time)
{
    return format(time, 'T');
}

QString text(const QDateTime &time)
{
    return format(time, ' ');
}

std::optional<QDateTime> parse(QStringView text)
{
    const std::optional<Fields> f = split(text);
    if (!f)
        return std::nullopt;
    if (f->offsetSeconds)
        return QDateTime(f->date, f->time, Qt::UTC).addSecs(-*f->offsetSeconds);

    QDateTime local(f->date, f->time, Qt::LocalTime);
    if (!local.isValid()) {
        // A wall-clock time skipped by a daylight-saving change: read it with the offset in force
        // just before the change, which lands it past the gap.
        const int before = QDateTime(f->date.addDays(-1), f->time, Qt::LocalTime).offsetFromUtc();
        local = QDateTime(f->date, f->time, Qt::UTC).addSecs(-before).toLocalTime();
    }
    return local;
}

std::optional<QDateTime> parseUtc(QStringView text)
{
    const std::optional<Fields> f = split(text);
    if (!f)
        return std::nullopt;
    return QDateTime(f->date, f->time, Qt::UTC).addSecs(-f->offsetSeconds.value_or(0));
}

bool isUtc(const QDateTime &time)
{
    return time.timeSpec() == Qt::UTC;
}

int localUtcOffsetNow()
{
    return QDateTime::currentDateTime().offsetFromUtc();
}

QDateTime addLocalOffset(const QDateTime &time, int offsetSeconds)
{
    return time.addSecs(offsetSeconds);
}

std::optional<int> ShiftedTimes::dayOffset(QDate day)
{
    const auto known = m_days.constFind(day);
    if (known != m_days.cend())
        return *known;
    std::optional<int> offset;
    // Outside these years Qt reads local time through a stand-in year: left to it.
    if (day.year() > 1970 && day.year() < 2037) {
        constexpr qint64 hour = 3600 * 1000;
        const auto offsetAt = [](qint64 msecs) {
            return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime().offsetFromUtc();
        };
        // The same offset three hours around the day's instants on both sides: no change in
        // between, so every wall-clock time of the day is one instant at that offset.
        const qint64 midnight = QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        const int noon = offsetAt(midnight + 12 * hour);
        const qint64 first = midnight - noon * qint64(1000);
        if (offsetAt(first - 3 * hour) == noon && offsetAt(first + 27 * hour) == noon)
            offset = noon;
    }
    m_days.insert(day, offset);
    return offset;
}

std::optional<QDateTime> ShiftedTimes::read(QStringView text, qint64 &msecs)
{
    const std::optional<Fields> f = split(text);
    if (!f)
        return std::nullopt;
    if (f->offsetSeconds) {
        const QDateTime utc = QDateTime(f->date, f->time, Qt::UTC).addSecs(m_offsetSeconds - *f->offsetSeconds);
        msecs = utc.toMSecsSinceEpoch();
        return utc;
    }
    if (const std::optional<int> offset = dayOffset(f->date)) {
        const qint64 wall = QDateTime(f->date, f->time, Qt::UTC).toMSecsSinceEpoch();
        msecs = wall + (m_offsetSeconds - *offset) * qint64(1000);
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    }
    const std::optional<QDateTime> local = parse(text);
    if (!local)
        return std::nullopt;
    const QDateTime shifted = addLocalOffset(*local, m_offsetSeconds);
    msecs = shifted.toMSecsSinceEpoch();
    return shifted;
}

} // namespace IsoTime

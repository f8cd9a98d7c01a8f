#include "core/iso_time.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace IsoTime {
namespace {

struct Fields
{
    QDate date;
    QTime time;
    std::optional<int> offsetSeconds; // none: the text names no zone
};

std::optional<Fields> split(QStringView text)
{
    // Extended and basic forms; the time, its parts and the zone are each optional.
    // One per thread: times are also read on worker threads.
    thread_local const QRegularExpression pattern(uR"(^(\d{4})-?(\d\d)-?(\d\d))"
                                                  uR"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                                                  uR"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"_s);
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) { return m.capturedView(group).toInt(); };

    Fields f;
    f.date = QDate(number(1), number(2), number(3));
    int millis = 0;
    if (const QStringView fraction = m.capturedView(7); !fraction.isEmpty()) {
        // Digits past milliseconds are dropped, never rounded into the next second.
        const QString padded = fraction.left(3).toString().leftJustified(3, u'0');
        millis = padded.toInt();
    }
    f.time = QTime(number(4), number(5), number(6), millis);
    if (!f.date.isValid() || !f.time.isValid())
        return std::nullopt;

    if (m.hasCaptured(8)) {
        const int sign = m.capturedView(9) == u"-" ? -1 : 1;
        f.offsetSeconds = m.hasCaptured(9) ? sign * (number(10) * 3600 + number(11) * 60) : 0;
    }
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

} // namespace IsoTime

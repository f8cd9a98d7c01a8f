/*
 * Turns the gap between two moments into words. format picks a unit by truncating division and
 * hands the count to the messages registered for the locale. A locked registry maps locales to
 * shared message sets, with English preloaded as the fallback.
 */
#include "platform/relative_time.h"

#include <QHash>
#include <QMutex>

using namespace Qt::StringLiterals;

namespace {

// Puts the suffix after the count and its inflected word.
QString ago(const QString &count)
{
    return count + u" назад"_s;
}

class EnglishRelativeTimeMessages : public RelativeTimeMessages
{
public:
    QString justNow() const override { return u"just now"_s; }
    QString minutesAgo(qint64 n) const override { return count(n, u"minute"_s); }
    QString hoursAgo(qint64 n) const override { return count(n, u"hour"_s); }
    QString yesterday() const override { return u"yesterday"_s; }
    QString daysAgo(qint64 n) const override { return count(n, u"day"_s); }
    QString monthsAgo(qint64 n) const override { return count(n, u"month"_s); }
    QString yearsAgo(qint64 n) const override { return count(n, u"year"_s); }

private:
    static QString count(qint64 n, const QString &unit)
    {
        // The unit takes an s unless n is 1: 1 gives 1 minute ago, 12 gives 12 months ago.
        return QString::number(n) % u' ' % unit % (n == 1 ? u""_s : u"s"_s) % u" ago"_s;
    }
};

const QString kEnglish = u"en"_s;

struct Registry
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<const RelativeTimeMessages>> messages{
        {kEnglish, std::make_shared<EnglishRelativeTimeMessages>()}};
};

Registry &registry()
{
    // A function-local static, so the registry and its English entry exist before the first
    // lookup.
    static Registry r;
    return r;
}

std::shared_ptr<const RelativeTimeMessages> messagesFor(const QString &locale)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    auto found = r.messages.value(locale);
    // Falls back to English both for a locale never registered and for one registered with a null
    // pointer.
    return found ? found : r.messages.value(kEnglish);
}

} // namespace

QString RussianRelativeTimeMessages::justNow() const
{
    return u"только что"_s;
}

QString RussianRelativeTimeMessages::minutesAgo(qint64 n) const
{
    return ago(RelativeTime::russianCount(n, u"минуту"_s, u"минуты"_s, u"минут"_s));
}

QString RussianRelativeTimeMessages::hoursAgo(qint64 n) const
{
    return ago(RelativeTime::russianCount(n, u"час"_s, u"часа"_s, u"часов"_s));
}

QString RussianRelativeTimeMessages::yesterday() const
{
    return u"вчера"_s;
}

QString RussianRelativeTimeMessages::daysAgo(qint64 n) const
{
    return ago(RelativeTime::russianCount(n, u"день"_s, u"дня"_s, u"дней"_s));
}

QString RussianRelativeTimeMessages::monthsAgo(qint64 n) const
{
    return ago(RelativeTime::russianCount(n, u"месяц"_s, u"месяца"_s, u"месяцев"_s));
}

QString RussianRelativeTimeMessages::yearsAgo(qint64 n) const
{
    return ago(RelativeTime::russianCount(n, u"год"_s, u"года"_s, u"лет"_s));
}

RelativeTime::PluralForm RelativeTime::russianPluralForm(qint64 n)
{
    // Traces: 21 has units 1 and tens 21, so one; 11 has tens 11, so many; 23 is few; 13 and 112
    // have tens in 10–19, so many. A negative n gives negative remainders and so many.
    const qint64 units = n % 10;
    const qint64 tens = n % 100;
    if (units == 1 && tens != 11)
        return PluralForm::one;
    if (units >= 2 && units <= 4 && (tens < 10 || tens > 19))
        return PluralForm::few;
    return PluralForm::many;
}

QString RelativeTime::russianCount(qint64 n, const QString &one, const QString &few, const QString &many)
{
    const PluralForm form = russianPluralForm(n);
    return QString::number(n) % u' ' % (form == PluralForm::one ? one : form == PluralForm::few ? few : many);
}

void RelativeTime::setLocaleMessages(const QString &locale,
                                     std::shared_ptr<const RelativeTimeMessages> messages)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // insert replaces any earlier wording, English included.
    r.messages.insert(locale, std::move(messages));
}

void RelativeTime::registerRussian()
{
    setLocaleMessages(u"ru"_s, std::make_shared<RussianRelativeTimeMessages>());
}

QString RelativeTime::format(const QDateTime &time, const QString &locale, const QDateTime &now)
{
    const auto messages = messagesFor(locale);
    // Positive when time lies before now, and each unit truncates: 119 seconds is 1 minute, while
    // a future time or one under a minute ago reaches justNow.
    const qint64 seconds = time.secsTo(now);
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const qint64 days = hours / 24;
    if (minutes < 1)
        return messages->justNow();
    if (minutes < 60)
        return messages->minutesAgo(minutes);
    if (hours < 24)
        return messages->hoursAgo(hours);
    // From 24 to 47 hours; 48 hours gives days = 2, the first daysAgo.
    if (hours < 48)
        return messages->yesterday();
    if (days < 30)
        return messages->daysAgo(days);
    // Months are 30-day blocks: 45 days gives 1 and 364 gives 12, while 400 days becomes 1 year.
    if (days < 365)
        return messages->monthsAgo(days / 30);
    return messages->yearsAgo(days / 365);
}

#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

// The words of one language for "how long ago". The formatter picks the unit; the messages
// build the whole text for it.
class RelativeTimeMessages
{
public:
    virtual ~RelativeTimeMessages() = default;
    virtual QString justNow() const = 0;                  // under a minute, or a time in the future
    virtual QString minutesAgo(qint64 minutes) const = 0; // 1 to 59
    virtual QString hoursAgo(qint64 hours) const = 0;     // 1 to 23
    virtual QString yesterday() const = 0;                // 24 to 47 hours
    virtual QString daysAgo(qint64 days) const = 0;       // 2 to 29
    virtual QString monthsAgo(qint64 months) const = 0;   // 1 to 12, months of 30 days
    virtual QString yearsAgo(qint64 years) const = 0;     // 1 and more, years of 365 days
};

class RussianRelativeTimeMessages : public RelativeTimeMessages
{
public:
    QString justNow() const override;
    QString minutesAgo(qint64 minutes) const override;
    QString hoursAgo(qint64 hours) const override;
    QString yesterday() const override;
    QString daysAgo(qint64 days) const override;
    QString monthsAgo(qint64 months) const override;
    QString yearsAgo(qint64 years) const override;
};

namespace RelativeTime {

enum class PluralForm
{
    one,
    few,
    many
};

// The Russian plural class of n: one (1, 21, 101), few (2–4, 22–24), many (5–20, 25, 111…).
PluralForm russianPluralForm(qint64 n);
// "n " followed by the form of the word that n takes.
QString russianCount(qint64 n, const QString &one, const QString &few, const QString &many);

// Makes `messages` the wording of `locale`. English ("en") is there from the start and is
// used for any locale nobody registered.
void setLocaleMessages(const QString &locale, std::shared_ptr<const RelativeTimeMessages> messages);
// The start-up step: Russian as the locale "ru".
void registerRussian();

// How long before `now` the moment `time` was, in the words of `locale`.
QString format(const QDateTime &time, const QString &locale,
               const QDateTime &now = QDateTime::currentDateTime());

} // namespace RelativeTime

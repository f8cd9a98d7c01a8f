/*
 * Checks RelativeTime::format against a fixed UTC instant, so the results never depend on the
 * clock. It also checks the Russian plural classification, that instants in other zones compare as
 * the same moment, and that locales without registered wording fall back to English. The Russian
 * wording is registered once in initTestCase, before any row asks for "ru".
 */
#include "platform/relative_time.h"

#include <QTimeZone>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr qint64 kMinute = 60;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
// A fixed "now" that every row subtracts its age from.
const QDateTime kNow(QDate(2026, 3, 15), QTime(12, 0), QTimeZone::utc());
} // namespace

class TstRelativeTime : public QObject
{
    Q_OBJECT
private slots:
    // The "ru" rows depend on this registration; an unregistered code such as "xx" gets the
    // English wording.
    void initTestCase() { RelativeTime::registerRussian(); }

    void russian_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        // Minutes and hours count down to whole units, so 2 minutes 59 seconds is "2 минуты". From
        // 24 hours up to one second short of 2 days the text is "вчера". Months are 30-day spans,
        // so 65 days is 2 months and 364 days is 12. Years are 365-day spans.
        const QList<std::pair<qint64, QString>> rows{
            {-3 * kDay, u"только что"_s},
            {0, u"только что"_s},
            {59, u"только что"_s},
            {kMinute, u"1 минуту назад"_s},
            {2 * kMinute + 59, u"2 минуты назад"_s},
            {4 * kMinute, u"4 минуты назад"_s},
            {5 * kMinute, u"5 минут назад"_s},
            {11 * kMinute, u"11 минут назад"_s},
            {12 * kMinute, u"12 минут назад"_s},
            {20 * kMinute, u"20 минут назад"_s},
            {21 * kMinute, u"21 минуту назад"_s},
            {22 * kMinute, u"22 минуты назад"_s},
            {59 * kMinute + 59, u"59 минут назад"_s},
            {kHour, u"1 час назад"_s},
            {3 * kHour, u"3 часа назад"_s},
            {5 * kHour, u"5 часов назад"_s},
            {11 * kHour, u"11 часов назад"_s},
            {21 * kHour, u"21 час назад"_s},
            {23 * kHour + 59 * kMinute, u"23 часа назад"_s},
            {kDay, u"вчера"_s},
            {2 * kDay - 1, u"вчера"_s},
            {2 * kDay, u"2 дня назад"_s},
            {5 * kDay, u"5 дней назад"_s},
            {21 * kDay, u"21 день назад"_s},
            {29 * kDay, u"29 дней назад"_s},
            {30 * kDay, u"1 месяц назад"_s},
            {65 * kDay, u"2 месяца назад"_s},
            {150 * kDay, u"5 месяцев назад"_s},
            {364 * kDay, u"12 месяцев назад"_s},
            {365 * kDay, u"1 год назад"_s},
            {2 * 365 * kDay, u"2 года назад"_s},
            {5 * 365 * kDay, u"5 лет назад"_s},
            {11 * 365 * kDay, u"11 лет назад"_s},
            {21 * 365 * kDay, u"21 год назад"_s},
            {112 * 365 * kDay, u"112 лет назад"_s},
        };
        for (const auto &[seconds, text] : rows)
            QTest::addRow("%lld s", seconds) << seconds << text;
    }

    void russian()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        QCOMPARE(RelativeTime::format(kNow.addSecs(-secondsAgo), u"ru"_s, kNow), text);
    }

    void pluralForms_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<int>("form");
        using F = RelativeTime::PluralForm;
        // "one" is for numbers ending in 1 but not in 11.
        for (qint64 n : {1, 21, 31, 101, 1001})
            QTest::addRow("%lld", n) << n << int(F::one);
        // "few" is for numbers ending in 2–4 but not in 12–14.
        for (qint64 n : {2, 3, 4, 22, 34, 102, 1004})
            QTest::addRow("%lld", n) << n << int(F::few);
        // Everything else is "many", including 0, the teens, and 1011, which ends in 11.
        for (qint64 n : {0, 5, 10, 11, 12, 14, 19, 20, 25, 100, 111, 112, 114, 1011})
            QTest::addRow("%lld", n) << n << int(F::many);
    }

    void pluralForms()
    {
        QFETCH(qint64, n);
        QFETCH(int, form);
        QCOMPARE(int(RelativeTime::russianPluralForm(n)), form);
    }

    void momentsCompareAcrossTimeZones()
    {
        // The same instant written in Moscow time is not three hours old.
        const QDateTime moscow = kNow.toTimeZone(QTimeZone(3 * 3600));
        // toTimeZone keeps the instant, so the Moscow copy is zero seconds old, not three hours.
        QCOMPARE(RelativeTime::format(moscow, u"ru"_s, kNow), u"только что"_s);
        QCOMPARE(RelativeTime::format(moscow.addSecs(-2 * kHour), u"ru"_s, kNow), u"2 часа назад"_s);
    }

    void unregisteredLocaleUsesTheDefaultWording()
    {
        QCOMPARE(RelativeTime::format(kNow.addSecs(-5 * kMinute), u"xx"_s, kNow), u"5 minutes ago"_s);
        // English also uses the count in its noun: 1 hour against 5 minutes.
        QCOMPARE(RelativeTime::format(kNow.addSecs(-kHour), u"en"_s, kNow), u"1 hour ago"_s);
    }
};

QTEST_GUILESS_MAIN(TstRelativeTime)
#include "tst_relative_time.moc"

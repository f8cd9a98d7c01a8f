/*
 * Checks text helpers that need no service. They cover the "last seen" line of the profile pane in
 * two real time zones, Russian plural words, the display name built from service and local names,
 * and the byte sizes and title of the update banner with the banner's visibility rule. They also
 * cover the properties the call screen takes from a "call_created" frame. The zone tests change
 * the process's TZ variable through useZone, so each one sets its zone before reading the clock,
 * and cleanupTestCase puts UTC back.
 */
#include "core/iso_time.h"
#include "platform/relative_time.h"
#include "presentation/screens/call_screen_state.h"
#include "presentation/screens/self_update.h"
#include "presentation/screens/user_profile_screen_state.h"

#include <QtTest>

#include <ctime>

using namespace Qt::StringLiterals;

// Lets the data columns and QFETCH carry std::optional<QString> values.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Time spans in seconds, used to build ages for the rows.
constexpr qint64 kMinute = 60;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// Two zones away from UTC, on either side of it, one with half an hour in its offset.
struct Zone
{
    // Short label used in the row names, such as "kolkata 90s".
    const char *name;
    // POSIX TZ string; its sign is inverted, so "IST-5:30" is 5:30 east of UTC and "BRT3" is 3
    // hours west.
    const char *tz;
    // Offset east of UTC that IsoTime::localUtcOffsetNow must report once the zone is active:
    // 19800 and -10800.
    int offsetSeconds;
};
const Zone kZones[] = {{"kolkata", "IST-5:30", 5 * 3600 + 1800}, {"saopaulo", "BRT3", -3 * 3600}};

void useZone(const char *tz)
{
    // tzset makes the C library read TZ again; without it, local time would stay in the previous
    // zone.
    qputenv("TZ", tz);
    tzset();
}

} // namespace

// The texts of the profile pane, the update banner and the call screen that need no service.
class TstProfileTexts : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase() { useZone("UTC"); }

    // "last_online" is the service's UTC time without a zone; the pane moves it by the offset it
    // recorded and compares it with the local clock, in any zone.
    void lastSeen_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<int>("offset");
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        // The ages sit on the boundaries. 59 s is still "just now" and 90 s counts down to 1
        // minute. 6 days 23 hours is 6 days, 7 days is the first week, 29 days gives 29/7 = 4
        // weeks, and from 30 days the text is "long ago".
        const QList<std::pair<qint64, QString>> ages{
            {-5 * kMinute, u"Был(а) только что"_s}, // a time in the future
            {0, u"Был(а) только что"_s},
            {59, u"Был(а) только что"_s},
            {90, u"Был(а) 1 минуту назад"_s},
            {2 * kMinute, u"Был(а) 2 минуты назад"_s},
            {5 * kMinute, u"Был(а) 5 минут назад"_s},
            {11 * kMinute, u"Был(а) 11 минут назад"_s},
            {12 * kMinute, u"Был(а) 12 минут назад"_s},
            {14 * kMinute, u"Был(а) 14 минут назад"_s},
            {21 * kMinute, u"Был(а) 21 минуту назад"_s},
            {22 * kMinute, u"Был(а) 22 минуты назад"_s},
            {59 * kMinute + 59, u"Был(а) 59 минут назад"_s},
            {kHour, u"Был(а) 1 час назад"_s},
            {12 * kHour, u"Был(а) 12 часов назад"_s},
            {21 * kHour, u"Был(а) 21 час назад"_s},
            {22 * kHour, u"Был(а) 22 часа назад"_s},
            {kDay, u"Был(а) 1 день назад"_s},
            {2 * kDay, u"Был(а) 2 дня назад"_s},
            {5 * kDay, u"Был(а) 5 дней назад"_s},
            {6 * kDay + 23 * kHour, u"Был(а) 6 дней назад"_s},
            {7 * kDay, u"Был(а) 1 неделю назад"_s},
            {11 * kDay, u"Был(а) 1 неделю назад"_s},
            {14 * kDay, u"Был(а) 2 недели назад"_s},
            {29 * kDay, u"Был(а) 4 недели назад"_s},
            {30 * kDay, u"Был(а) давно"_s},
            {400 * kDay, u"Был(а) давно"_s},
        };
        // Each of the 26 ages is added for both zones, giving 52 rows.
        for (const Zone &zone : kZones) {
            for (const auto &[age, text] : ages)
                QTest::addRow("%s %llds", zone.name, age) << QByteArray(zone.tz) << zone.offsetSeconds << age << text;
        }
    }

    void lastSeen()
    {
        QFETCH(QByteArray, tz);
        QFETCH(int, offset);
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        useZone(tz.constData());
        // Confirms the zone switch took effect before any row relies on it.
        QCOMPARE(IsoTime::localUtcOffsetNow(), offset);
        const QDateTime now = QDateTime::currentDateTime();
        // The stored time is UTC written without a zone, as the service sends it. For example, in
        // Kolkata at 17:30 local time a 90 s age is written as 11:58:30, and formatLastSeen must
        // shift it by +19800 s before comparing it with local now.
        const QString seen = now.toUTC().addSecs(-secondsAgo).toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
        QCOMPARE(UserProfileScreenState::formatLastSeen(seen, now, IsoTime::localUtcOffsetNow()), text);
    }

    // Nothing usable as a time reads as recently; a time with its own zone is that instant.
    void lastSeenOfOtherValues_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        // Times below are built from UTC so that the zone written into the string is the true one.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << u"Был(а) недавно"_s;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << u"Был(а) недавно"_s;
        // A bare number, even a plausible Unix time, is not taken as a time and reads as
        // "recently".
        QTest::newRow("number") << QJsonValue(1700000000) << u"Был(а) недавно"_s;
        QTest::newRow("unparsable") << QJsonValue(u"вчера вечером"_s) << u"Был(а) недавно"_s;
        QTest::newRow("empty") << QJsonValue(u""_s) << u"Был(а) недавно"_s;
        QTest::newRow("with Z") << QJsonValue(now.addSecs(-3 * kHour).toString(u"yyyy-MM-ddTHH:mm:ss'Z'"_s))
                                << u"Был(а) 3 часа назад"_s;
        // UTC now minus 25 minutes, moved 3 hours ahead and labelled +03:00, names the instant 25
        // minutes ago; 12:00 UTC gives "11:35+03:00" written as 14:35.
        QTest::newRow("with +03:00")
            << QJsonValue(now.addSecs(-25 * kMinute + 3 * kHour).toString(u"yyyy-MM-ddTHH:mm:ss'+03:00'"_s))
            << u"Был(а) 25 минут назад"_s;
    }

    void lastSeenOfOtherValues()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        // Every value is checked in both zones within one row, so any dependence on the local zone
        // fails.
        for (const Zone &zone : kZones) {
            useZone(zone.tz);
            QCOMPARE(UserProfileScreenState::formatLastSeen(value, QDateTime::currentDateTime(),
                                                            IsoTime::localUtcOffsetNow()),
                     text);
        }
    }

    // The word after a number: one for 1, 21, 101; few for 2–4, 22–24; many for 5–20 and 111.
    void pluralWords_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("words");
        // The rule follows the last two digits: 11–14 always take the "many" form, so 111 gets
        // "минут" while 101 gets "минуту"; 0 also takes "many".
        for (const auto &[n, words] : std::initializer_list<std::pair<qint64, QString>>{
                 {1, u"1 минуту"_s}, {2, u"2 минуты"_s}, {5, u"5 минут"_s}, {11, u"11 минут"_s},
                 {12, u"12 минут"_s}, {14, u"14 минут"_s}, {21, u"21 минуту"_s}, {22, u"22 минуты"_s},
                 {111, u"111 минут"_s}, {101, u"101 минуту"_s}, {0, u"0 минут"_s}})
            QTest::addRow("%lld", n) << n << words;
    }

    void pluralWords()
    {
        QFETCH(qint64, n);
        QFETCH(QString, words);
        QCOMPARE(RelativeTime::russianCount(n, u"минуту"_s, u"минуты"_s, u"минут"_s), words);
    }

    // A stored local name wins also when it is empty; an absent one leaves the service's.
    void displayName_data()
    {
        QTest::addColumn<QJsonObject>("user");
        QTest::addColumn<std::optional<QString>>("localFirst");
        QTest::addColumn<std::optional<QString>>("localLast");
        QTest::addColumn<QString>("name");
        const QJsonObject anna{{u"first_name"_s, u"Анна"_s}, {u"last_name"_s, u"Петрова"_s}};
        const std::optional<QString> none;
        QTest::newRow("service's") << anna << none << none << u"Анна Петрова"_s;
        // A local name replaces the service's part by part; an absent part keeps the service's
        // value.
        QTest::newRow("both local") << anna << std::optional(u"Аня"_s) << std::optional(u"П."_s) << u"Аня П."_s;
        QTest::newRow("local first only") << anna << std::optional(u"Аня"_s) << none << u"Аня Петрова"_s;
        // An empty local last name hides the service's last name, and the join leaves no trailing
        // space.
        QTest::newRow("local last empty") << anna << none << std::optional(u""_s) << u"Анна"_s;
        QTest::newRow("both local empty") << anna << std::optional(u""_s) << std::optional(u""_s) << u""_s;
        // Service names are trimmed.
        QTest::newRow("no last name") << QJsonObject{{u"first_name"_s, u" Борис "_s}} << none << none << u"Борис"_s;
        // Non-string fields count as missing, so the name is empty.
        QTest::newRow("wrong types") << QJsonObject{{u"first_name"_s, 7}, {u"last_name"_s, true}} << none << none
                                     << u""_s;
        QTest::newRow("nothing") << QJsonObject{} << none << none << u""_s;
    }

    void displayName()
    {
        QFETCH(QJsonObject, user);
        QFETCH(std::optional<QString>, localFirst);
        QFETCH(std::optional<QString>, localLast);
        QFETCH(QString, name);
        // The braces build the local-names argument from the two optionals, first name then last.
        QCOMPARE(UserProfileScreenState::displayNameOf(user, {localFirst, localLast}), name);
    }

    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Negative sizes read as zero bytes.
        QTest::newRow("negative") << qint64(-5) << u"0 B"_s;
        QTest::newRow("0") << qint64(0) << u"0 B"_s;
        QTest::newRow("1") << qint64(1) << u"1 B"_s;
        QTest::newRow("1023") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("1024") << qint64(1024) << u"1.0 KB"_s;
        QTest::newRow("1536") << qint64(1536) << u"1.5 KB"_s;
        // The unit is chosen on the raw count: 1048575 is under 1 MiB, so it stays in KB, and
        // 1023.999 rounds to one decimal as "1024.0".
        QTest::newRow("1048575") << qint64(1048575) << u"1024.0 KB"_s;
        QTest::newRow("1048576") << qint64(1048576) << u"1.0 MB"_s;
        QTest::newRow("10485760") << qint64(10485760) << u"10.0 MB"_s;
        // MB is the largest unit, so 5 GiB shows as 5120.0 MB.
        QTest::newRow("5 GB") << qint64(5) * 1024 * 1024 * 1024 << u"5120.0 MB"_s;
    }

    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(SelfUpdate::formatBytes(bytes), text);
    }

    void keepSizesWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The space between a number and B, KB or MB becomes a no-break space (U+00A0), at which
        // text layout does not break a line.
        QTest::newRow("title") << u"Доступно новое обновление: 3.0 MB"_s << u"Доступно новое обновление: 3.0\u00A0MB"_s;
        QTest::newRow("bytes line") << u"512 B из 1.5 KB"_s << u"512\u00A0B из 1.5\u00A0KB"_s;
        QTest::newRow("no size") << u"Доступно новое обновление!"_s << u"Доступно новое обновление!"_s;
        // Only a whole unit word counts, so "BYTES" after a number is left as it is.
        QTest::newRow("a word after a number") << u"Скачивание 5 BYTES"_s << u"Скачивание 5 BYTES"_s;
    }

    void keepSizesWhole()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(SelfUpdate::keepSizesWhole(text), shown);
    }

    void bannerTitle_data()
    {
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("title");
        // A size of zero leaves the size out of the title.
        QTest::newRow("no size") << false << 0.0 << qint64(0) << u"Доступно новое обновление!"_s;
        QTest::newRow("size") << false << 0.0 << qint64(52428800) << u"Доступно новое обновление: 50.0 MB"_s;
        QTest::newRow("small size") << false << 0.0 << qint64(1) << u"Доступно новое обновление: 1 B"_s;
        QTest::newRow("start") << true << 0.0 << qint64(2048) << u"Скачивание 0%"_s;
        // Progress is rounded to the nearest percent, 0.334 to 33 and 0.995 to 100; while
        // downloading, the size is not shown.
        QTest::newRow("rounded down") << true << 0.334 << qint64(2048) << u"Скачивание 33%"_s;
        QTest::newRow("rounded up") << true << 0.995 << qint64(0) << u"Скачивание 100%"_s;
        QTest::newRow("done") << true << 1.0 << qint64(0) << u"Скачивание 100%"_s;
    }

    void bannerTitle()
    {
        QFETCH(bool, downloading);
        QFETCH(double, progress);
        QFETCH(qint64, size);
        QFETCH(QString, title);
        QCOMPARE(SelfUpdate::bannerTitle(downloading, progress, size), title);
    }

    // The narrow layout always shows the banner; the wide one not while the list is collapsed.
    void bannerPlace()
    {
        QVERIFY(SelfUpdate::shownIn(true, 80));
        // With the first flag false, the width must be strictly above 80: 81 shows the banner,
        // while 80 and 79.5 do not.
        QVERIFY(SelfUpdate::shownIn(false, 81));
        QVERIFY(!SelfUpdate::shownIn(false, 80));
        QVERIFY(!SelfUpdate::shownIn(false, 79.5));
    }

    // What the call screen takes from "call_created".
    void callPage_data()
    {
        QTest::addColumn<QJsonObject>("frame");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("callId");
        const QJsonObject base{{u"type"_s, u"call_created"_s}, {u"call_id"_s, u"c-7"_s}};
        // Copies the base frame and sets one key, so each row differs from it in one field only.
        const auto with = [&](const QString &key, const QJsonValue &value) {
            QJsonObject f = base;
            f.insert(key, value);
            return f;
        };
        QTest::newRow("name") << with(u"receiver_name"_s, u"Анна"_s) << true << u"Анна"_s << u"c-7"_s;
        QTest::newRow("no name") << base << true << u"Пользователь"_s << u"c-7"_s;
        // An empty, null or non-string receiver_name falls back to the default "Пользователь".
        QTest::newRow("empty name") << with(u"receiver_name"_s, u""_s) << true << u"Пользователь"_s << u"c-7"_s;
        QTest::newRow("null name") << with(u"receiver_name"_s, QJsonValue::Null) << true << u"Пользователь"_s
                                   << u"c-7"_s;
        QTest::newRow("number name") << with(u"receiver_name"_s, 5) << true << u"Пользователь"_s << u"c-7"_s;
        // Markup in the name is passed through unchanged.
        QTest::newRow("markup name") << with(u"receiver_name"_s, u"<b>x</b>"_s) << true << u"<b>x</b>"_s
                                     << u"c-7"_s;
        // A call_id that is not a string, or is absent, yields no page at all.
        QTest::newRow("numeric call id") << with(u"call_id"_s, 7) << false << QString() << QString();
        QTest::newRow("no call id") << QJsonObject{{u"type"_s, u"call_created"_s}} << false << QString()
                                    << QString();
    }

    void callPage()
    {
        QFETCH(QJsonObject, frame);
        QFETCH(bool, shown);
        QFETCH(QString, name);
        QFETCH(QString, callId);
        // pageProperties answers nullopt for a frame the call screen cannot show.
        const std::optional<QVariantMap> properties = CallScreenState::pageProperties(frame);
        QCOMPARE(properties.has_value(), shown);
        if (!shown)
            return;
        QCOMPARE(properties->value(u"receiverName"_s).toString(), name);
        QCOMPARE(properties->value(u"callId"_s).toString(), callId);
        CallScreenState state;
        // Feeds the extracted name through the screen state to check that the setter keeps it
        // unchanged.
        state.setReceiverName(properties->value(u"receiverName"_s).toString());
        QCOMPARE(state.receiverName(), name);
    }
};

QTEST_GUILESS_MAIN(TstProfileTexts)
#include "tst_profile_texts.moc"

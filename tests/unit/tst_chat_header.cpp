/*
 * Exercises ChatHeader by opening it on Contacts built from Contact::Fields and reading back what
 * it shows: title, initials, presence line, avatar address and the names loadLocalName takes from
 * Preferences. Every test starts from an emptied preferences file in a temporary folder, installed
 * as the shared instance, and from a reset ScreenEnvironment. Presence cases replace the header's
 * clock with a fixed UTC instant, so the relative wording never depends on when the test runs. The
 * static formatLastOnline is checked on its own, in UTC and in local time, and the last case
 * follows the order open, startOnlineUpdates, setContact, close.
 */
#include "presentation/screens/chat/chat_header.h"

#include "await_task.h"
#include "platform/preferences.h"
#include "presentation/screen_environment.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Builds a Contact with only id, name, surname and the online flag set; every other field keeps
// whatever Contact::Fields defaults to.
Contact contact(qint64 id, const QString &name, const QString &surname, bool online = false)
{
    Contact::Fields f;
    f.id = id;
    f.name = name;
    f.surname = surname;
    f.isOnline = online;
    return Contact(f);
}

// Fixed UTC instant that presence cases install as the header's clock and subtract seconds from,
// so 300 seconds ago is always 11:55 UTC on the same day.
const QDateTime kNow(QDate(2024, 5, 10), QTime(12, 0), Qt::UTC);

} // namespace

// What the header shows of a contact, the device-local names and the last-seen wording; the
// loads that talk to the service are in the integration tests.
class TstChatHeader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Recreated in init for every test, on the same file in m_folder; held as a shared pointer
    // because that is what Preferences::setInstance takes, and tests write keys through it
    // afterwards.
    std::shared_ptr<Preferences> m_preferences;

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // Resets the process-wide environment to a default value before any header is made, so
        // nothing set elsewhere reaches these cases.
        ScreenEnvironment::current() = {};
    }

    void init()
    {
        // A fresh Preferences on the same file for every test; clear must succeed so keys stored
        // by an earlier test, such as firstname_42, are gone before this one runs.
        m_preferences = std::make_shared<Preferences>(m_folder.filePath(u"prefs.json"_s));
        QVERIFY(m_preferences->clear());
        // Installed as the shared instance loadLocalName reads; localNamesNeedAnOpenHeader sets it
        // to null, and this line restores one for the next test.
        Preferences::setInstance(m_preferences);
    }

    // Rows give the server's name and surname and the expected title and initials: placeholder
    // words become 'Без имени' or drop out, blanks are trimmed, and initials take the first
    // grapheme of at most two words, upper-cased, or '?' when no word is left.
    void titleAndInitials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("initials");

        QTest::newRow("both names") << u"Анна"_s << u"Петрова"_s << u"Анна Петрова"_s << u"АП"_s;
        QTest::newRow("Unknown Unknown") << u"Unknown"_s << u"Unknown"_s << u"Без имени"_s << u"БИ"_s;
        // Placeholder matching ignores case and accepts this misspelling too, so both words become
        // 'Без имени' and the initials come from its two words.
        QTest::newRow("misspelt, any case") << u"UNCNOWN"_s << u"uNkNoWn"_s << u"Без имени"_s << u"БИ"_s;
        // A lone 'null' name is replaced while the real surname stays after it; initials take only
        // the first two words, Б and И, so П is not used.
        QTest::newRow("null and a surname")
            << u"null"_s << u"Петрова"_s << u"Без имени Петрова"_s << u"БИ"_s;
        // Only the lower-case 'null' counts as a placeholder: 'NULL' and 'Null' are kept as names.
        QTest::newRow("NULL stays") << u"NULL"_s << u"Null"_s << u"NULL Null"_s << u"NN"_s;
        // A placeholder surname is dropped rather than replaced, leaving one word and one initial;
        // the initial is upper-cased even though the title keeps the name as written.
        QTest::newRow("surname null") << u"борис"_s << u"null"_s << u"борис"_s << u"Б"_s;
        QTest::newRow("surname alone") << QString() << u"Петрова"_s << u"Петрова"_s << u"П"_s;
        // With no words at all the title is empty and the initials fall back to '?'; blanks-only
        // input on the next row ends the same way.
        QTest::newRow("empty") << QString() << QString() << QString() << u"?"_s;
        QTest::newRow("blanks only") << u"  "_s << u"\t"_s << QString() << u"?"_s;
        // Leading blanks go and the tab turns into a space, but inner runs are not collapsed;
        // initials stop at the second word, so 'ким' adds none.
        QTest::newRow("inner runs of blanks, third word dropped")
            << u"  мария \t софья "_s << u"ким"_s << u"мария   софья  ким"_s << u"МС"_s;
        // The service's names on one line, in their own direction.
        QTest::newRow("direction override goes")
            << u"\u202Eанна"_s << u"Ким\u202C"_s << u"анна Ким"_s << u"АК"_s;
        // Each line break turns into a blank; the surname made only of a carriage return and line
        // feed is then empty and adds neither a word nor an initial.
        QTest::newRow("line breaks are blanks")
            << u"Вера\nСмирнова"_s << u"\r\n"_s << u"Вера Смирнова"_s << u"ВС"_s;
        // Initials take a whole grapheme cluster, so the joined emoji sequence is one first
        // letter, followed by К.
        QTest::newRow("emoji sequence stays whole")
            << u"\U0001F469\u200D\U0001F4BB"_s << u"ким"_s << u"\U0001F469\u200D\U0001F4BB ким"_s
            << u"\U0001F469\u200D\U0001F4BBК"_s;
        QTest::newRow("flag stays whole")
            << u"\U0001F1F7\U0001F1FA"_s << u"Иван"_s << u"\U0001F1F7\U0001F1FA Иван"_s
            << u"\U0001F1F7\U0001F1FAИ"_s;
        QTest::newRow("skin tone stays with its emoji")
            << u"\U0001F44D\U0001F3FD"_s << QString() << u"\U0001F44D\U0001F3FD"_s << u"\U0001F44D\U0001F3FD"_s;
        // A letter outside the basic plane is a surrogate pair in QString; the initial keeps both
        // halves.
        QTest::newRow("letter outside the basic plane")
            << u"\U0001D504lice"_s << QString() << u"\U0001D504lice"_s << u"\U0001D504"_s;
        // The combining accent stays with its base letter when that letter is upper-cased for the
        // initials.
        QTest::newRow("combining accent kept") << u"е\u0301ва"_s << QString() << u"е\u0301ва"_s << u"Е\u0301"_s;
    }

    void titleAndInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, surname);
        QFETCH(QString, title);
        QFETCH(QString, initials);
        ChatHeader header;
        header.open(contact(7, name, surname));
        QCOMPARE(header.title(), title);
        QCOMPARE(header.initials(), initials);
    }

    // Rows pick the contact's id and online flag at open time, then what setPresence reports: id 0
    // is the system chat with a fixed line, otherwise either online flag gives 'в сети', and with
    // neither the last-seen time is worded.
    void presenceLine_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<bool>("contactOnline"); // the view's contact (no chat list here)
        QTest::addColumn<bool>("ownOnline");
        QTest::addColumn<qint64>("lastSeenSecondsAgo"); // -1: none
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isOnline");

        // The system chat's text ignores presence, but isOnline still follows the flags: true
        // here, false in the next row.
        QTest::newRow("system chat even when online")
            << qint64(0) << true << true << qint64(-1) << u"Системные уведомления"_s << true;
        QTest::newRow("system chat offline")
            << qint64(0) << false << false << qint64(300) << u"Системные уведомления"_s << false;
        // The flag the contact carried when opened is enough on its own, even though setPresence
        // then reports offline.
        QTest::newRow("contact online, own flag offline")
            << qint64(5) << true << false << qint64(300) << u"в сети"_s << true;
        QTest::newRow("own flag online") << qint64(5) << false << true << qint64(-1) << u"в сети"_s << true;
        // With no last-seen instant the wording is the vague 'был(а) недавно' instead of a count.
        QTest::newRow("no last-seen time") << qint64(5) << false << false << qint64(-1) << u"был(а) недавно"_s
                                           << false;
        // 300 seconds before kNow gives '5 минут назад' from formatLastOnline, prefixed by 'был(а)
        // '.
        QTest::newRow("five minutes ago") << qint64(5) << false << false << qint64(300)
                                          << u"был(а) 5 минут назад"_s << false;
    }

    void presenceLine()
    {
        QFETCH(qint64, id);
        QFETCH(bool, contactOnline);
        QFETCH(bool, ownOnline);
        QFETCH(qint64, lastSeenSecondsAgo);
        QFETCH(QString, text);
        QFETCH(bool, isOnline);
        ChatHeader header;
        // Injected before open so the presence line measures against kNow and not the wall clock.
        header.clock = [] { return kNow; };
        header.open(contact(id, u"Анна"_s, QString(), contactOnline));
        QCOMPARE(header.isSystemChat(), id == 0);
        // A negative column value maps to std::nullopt; otherwise the instant is kNow minus that
        // many seconds, e.g. 300 gives 11:55 UTC.
        header.setPresence(ownOnline, lastSeenSecondsAgo < 0 ? std::nullopt
                                                             : std::optional(kNow.addSecs(-lastSeenSecondsAgo)));
        QCOMPARE(header.presenceText(), text);
        QCOMPARE(header.isOnline(), isOnline);
    }

    // The photo's address is the one the chat list draws: a file id makes it, else the address
    // the service gave.
    void avatarAddress_data()
    {
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<QString>("url");
        QTest::newRow("file id and its path") << u"f-7"_s << u"/media/f-7"_s;
        QTest::newRow("file id alone") << u"f-7"_s << QString();
        QTest::newRow("full address alone") << QString() << u"https://127.0.0.1/a.png"_s;
        QTest::newRow("none") << QString() << QString();
    }
    void avatarAddress()
    {
        QFETCH(QString, fileId);
        QFETCH(QString, url);
        // Starts from the helper's fields so only the avatar columns differ between rows; a null
        // column leaves that field unset instead of setting an empty string.
        Contact::Fields f = contact(5, u"Анна"_s, QString()).fields();
        if (!fileId.isNull())
            f.avatarFileId = fileId;
        if (!url.isNull())
            f.avatarUrl = url;
        const Contact withPhoto(f);
        ChatHeader header;
        header.open(withPhoto);
        // The header must show exactly the contact's effectiveAvatarUrl, the same value the chat
        // list uses, or an empty string when that is nullopt.
        QCOMPARE(header.avatarUrl(), withPhoto.effectiveAvatarUrl().value_or(QString()));
        // Whenever a file id is set the result is an absolute https address, even when the stored
        // path is a relative one like /media/f-7.
        if (!fileId.isNull())
            QVERIFY(header.avatarUrl().startsWith(u"https://"_s));
    }

    // Boundaries of the Russian relative wording: under a minute or in the future reads 'только
    // что', counts are truncated, and the noun takes the Russian plural form for 1, for 2 to 4, or
    // for 5 and up, with 11 to 14 always in the last form.
    void formatLastOnline_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");

        const qint64 m = 60, h = 3600, d = 86400;
        QTest::newRow("now") << qint64(0) << u"только что"_s;
        QTest::newRow("59 s") << qint64(59) << u"только что"_s;
        // A negative age, one hour ahead of now, is shown as 'только что' and never as a negative
        // count.
        QTest::newRow("an hour in the future") << -h << u"только что"_s;
        QTest::newRow("60 s") << m << u"1 минуту назад"_s;
        // 119 seconds is 1.98 minutes; truncation gives 1, not 2.
        QTest::newRow("119 s truncates") << qint64(119) << u"1 минуту назад"_s;
        QTest::newRow("2 min") << 2 * m << u"2 минуты назад"_s;
        QTest::newRow("4 min") << 4 * m << u"4 минуты назад"_s;
        QTest::newRow("5 min") << 5 * m << u"5 минут назад"_s;
        QTest::newRow("11 min") << 11 * m << u"11 минут назад"_s;
        QTest::newRow("12 min") << 12 * m << u"12 минут назад"_s;
        QTest::newRow("14 min") << 14 * m << u"14 минут назад"_s;
        // 21 ends in 1 but is not 11, so it takes the singular 'минуту'; 22 below takes 'минуты'
        // like 2.
        QTest::newRow("21 min") << 21 * m << u"21 минуту назад"_s;
        QTest::newRow("22 min") << 22 * m << u"22 минуты назад"_s;
        QTest::newRow("59 min 59 s") << h - 1 << u"59 минут назад"_s;
        QTest::newRow("1 h") << h << u"1 час назад"_s;
        QTest::newRow("3 h") << 3 * h << u"3 часа назад"_s;
        QTest::newRow("5 h") << 5 * h << u"5 часов назад"_s;
        QTest::newRow("11 h") << 11 * h << u"11 часов назад"_s;
        QTest::newRow("21 h") << 21 * h << u"21 час назад"_s;
        // 86340 seconds is still under a day, so hours are counted and 23 truncated hours read
        // 'часа'.
        QTest::newRow("23 h 59 min") << d - m << u"23 часа назад"_s;
        // From 24 hours on, days are counted: 25 hours truncate to 1 day.
        QTest::newRow("25 h") << 25 * h << u"1 день назад"_s;
        QTest::newRow("2 days") << 2 * d << u"2 дня назад"_s;
        QTest::newRow("5 days") << 5 * d << u"5 дней назад"_s;
        QTest::newRow("6 days 23 h") << 7 * d - h << u"6 дней назад"_s;
        // Seven days switch to weeks; 8 days is still one week, and 29 days truncate to 4 weeks.
        QTest::newRow("7 days") << 7 * d << u"1 неделю назад"_s;
        QTest::newRow("8 days") << 8 * d << u"1 неделю назад"_s;
        QTest::newRow("14 days") << 14 * d << u"2 недели назад"_s;
        QTest::newRow("29 days") << 29 * d << u"4 недели назад"_s;
        // From 30 days on the text stops counting and reads 'давно'.
        QTest::newRow("30 days") << 30 * d << u"давно"_s;
        QTest::newRow("a year") << 365 * d << u"давно"_s;
    }

    void formatLastOnline()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // Both instants are passed in, so no clock is involved; kNow minus the row's seconds is
        // the last-seen time.
        QCOMPARE(ChatHeader::formatLastOnline(kNow.addSecs(-secondsAgo), kNow), text);
        // The same instants in local time read the same.
        QCOMPARE(ChatHeader::formatLastOnline(kNow.addSecs(-secondsAgo).toLocalTime(), kNow.toLocalTime()), text);
    }

    // Rows say which device-local keys for contact 42 exist, the resulting name and surname, and
    // how often currentContactChanged fires: once any key exists, a stored key replaces the
    // server's value and a missing one clears it.
    void localNames_data()
    {
        QTest::addColumn<QVariant>("first"); // null: not stored
        QTest::addColumn<QVariant>("last");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<int>("changes");

        QTest::newRow("both stored") << QVariant(u"Аня"_s) << QVariant(u"Дом"_s) << u"Аня"_s << u"Дом"_s << 1;
        QTest::newRow("first only: the surname goes")
            << QVariant(u"Аня"_s) << QVariant() << u"Аня"_s << QString() << 1;
        QTest::newRow("last only: the name goes") << QVariant() << QVariant(u"Дом"_s) << QString() << u"Дом"_s << 1;
        // A stored empty string is still a stored value: both names become empty and the change is
        // signalled.
        QTest::newRow("empty first counts as stored")
            << QVariant(QString()) << QVariant() << QString() << QString() << 1;
        // With no key for this contact the server's names stay and no signal fires.
        QTest::newRow("neither: unchanged") << QVariant() << QVariant() << u"Анна"_s << u"Петрова"_s << 0;
    }

    void localNames()
    {
        QFETCH(QVariant, first);
        QFETCH(QVariant, last);
        QFETCH(QString, name);
        QFETCH(QString, surname);
        QFETCH(int, changes);
        // Keys follow firstname_<id> and lastname_<id>; a null QVariant column means the key is
        // not written at all.
        if (!first.isNull())
            QVERIFY(m_preferences->setString(u"firstname_42"_s, first.toString()));
        if (!last.isNull())
            QVERIFY(m_preferences->setString(u"lastname_42"_s, last.toString()));
        // Another contact's names are never taken.
        QVERIFY(m_preferences->setString(u"firstname_4"_s, u"Чужой"_s));

        ChatHeader header;
        header.open(contact(42, u"Анна"_s, u"Петрова"_s));
        // Attached after open so the count covers only what loadLocalName changes.
        QSignalSpy spy(&header, &ChatHeader::currentContactChanged);
        // awaitTask waits for the task loadLocalName returns before the names are compared.
        awaitTask(header.loadLocalName());
        QCOMPARE(header.currentContact().name(), name);
        QCOMPARE(header.currentContact().surname(), surname);
        QCOMPARE(spy.count(), changes);
    }

    // Closed, the header reads nothing and changes nothing; without preferences it stays as it is.
    void localNamesNeedAnOpenHeader()
    {
        // A name for contact 42 is stored, so any change of title below would show the header read
        // it.
        QVERIFY(m_preferences->setString(u"firstname_42"_s, u"Аня"_s));
        ChatHeader header;
        header.open(contact(42, u"Анна"_s, u"Петрова"_s));
        // Once closed, the header must not apply the stored 'Аня' even when asked to load.
        header.close();
        awaitTask(header.loadLocalName());
        QCOMPARE(header.title(), u"Анна Петрова"_s);

        header.open(contact(42, u"Анна"_s, u"Петрова"_s));
        // Without a shared instance loadLocalName has nothing to read, and the open header keeps
        // its server names; init installs a new instance for the next test.
        Preferences::setInstance(nullptr);
        awaitTask(header.loadLocalName());
        QCOMPARE(header.title(), u"Анна Петрова"_s);
    }

    // The same id changes nothing; another id forgets the presence of the previous contact and
    // keeps the refresh running; closing stops it.
    void anotherContactAndClosing()
    {
        ChatHeader header;
        // An hour-long interval keeps the refresh from firing during the test, so only open,
        // setContact and close change what is checked.
        header.onlineInterval = std::chrono::hours(1);
        header.open(contact(1, u"Анна"_s, QString()));
        header.startOnlineUpdates();
        header.setPresence(true, kNow);
        QSignalSpy contactSpy(&header, &ChatHeader::currentContactChanged);

        // Same id 1 with another name counts as the same contact: title, presence and signal count
        // all stay as they were.
        header.setContact(contact(1, u"Другая"_s, QString()));
        QCOMPARE(contactSpy.count(), 0);
        QCOMPARE(header.title(), u"Анна"_s);
        QVERIFY(header.isContactOnline());

        // A new id replaces the contact and drops the old presence, so the line falls back to
        // 'был(а) недавно' while the refresh keeps running.
        header.setContact(contact(2, u"Борис"_s, QString()));
        QCOMPARE(contactSpy.count(), 1);
        QCOMPARE(header.title(), u"Борис"_s);
        QVERIFY(!header.isContactOnline());
        QVERIFY(!header.contactLastOnline());
        QCOMPARE(header.presenceText(), u"был(а) недавно"_s);
        QVERIFY(header.onlineUpdatesRunning());

        // close is what stops the refresh; isOpen and onlineUpdatesRunning both turn false.
        header.close();
        QVERIFY(!header.isOpen());
        QVERIFY(!header.onlineUpdatesRunning());
    }
};

// Runs the slots without a GUI application; the included moc file supplies the meta-object code
// for a QObject class declared in a .cpp file.
QTEST_GUILESS_MAIN(TstChatHeader)
#include "tst_chat_header.moc"

/*
 * Tests the data layer's value types: IsoTime's text form of times, reading Contact and Session
 * from JSON, MessageModel's JSON output and copies, and the enum name tables. JSON fixtures go
 * through object(), which stops the whole run on a malformed fixture. Failures that reading throws
 * are caught by conversionError, so a case can check that the AppError quotes the bad key. Slots
 * ending in _data list the rows for the slot of the same name. main sets a zone with daylight
 * saving, so local and UTC handling cannot coincide by chance.
 */
#include "core/app_error.h"
#include "core/iso_time.h"
#include "data/models/contact_model.h"
#include "data/models/message_model.h"
#include "data/models/session_model.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Qt::StringLiterals;

// The bubble and the database rely on these ordinals.
static_assert(int(MessageType::text) == 0 && int(MessageType::videoNote) == 4 &&
              int(MessageType::voiceNote) == 5);
// Status ordinals are fixed as well, from encrypting at 0 to failed at 5, so reordering either
// enum breaks the build rather than stored data.
static_assert(int(MessageStatus::encrypting) == 0 && int(MessageStatus::read) == 4 &&
              int(MessageStatus::failed) == 5);

namespace {

// A fixture that is not valid JSON, or not an object, stops the whole run through qFatal instead
// of failing one case.
QJsonObject object(const char *json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad fixture: %s", json);
    return doc.object();
}

// The message of the AppError that reading throws, or a null text when it does not throw.
template <typename F> QString conversionError(F read)
{
    // Only AppError is caught. Any other exception escapes and fails the case.
    try {
        read();
    } catch (const AppError &e) {
        return e.message();
    }
    // No throw gives a null text, on which the callers' contains check fails.
    return {};
}

// An empty optional becomes an invalid QVariant, which matches QVariant() in the data rows.
template <typename T> QVariant variant(const std::optional<T> &v)
{
    return v ? QVariant::fromValue(*v) : QVariant();
}

// Maps a field name from the data table to that getter's value, so one data-driven case can check
// any field. Empty optionals become invalid variants, and lastMessageType becomes its int ordinal.
QVariant contactField(const Contact &c, const QString &field)
{
    const QHash<QString, QVariant> f{
        {u"username"_s, c.username()},
        {u"name"_s, c.name()},
        {u"surname"_s, c.surname()},
        {u"lastMessage"_s, variant(c.lastMessage())},
        {u"avatarFileId"_s, variant(c.avatarFileId())},
        {u"avatarUrl"_s, variant(c.avatarUrl())},
        {u"lastMessageTime"_s, variant(c.lastMessageTime())},
        {u"isOnline"_s, c.isOnline()},
        {u"unreadCount"_s, c.unreadCount()},
        {u"publicKey"_s, variant(c.publicKey())},
        {u"isLastMsgDecrypted"_s, c.isLastMsgDecrypted()},
        {u"lastMessageId"_s, variant(c.lastMessageId())},
        {u"lastMessageType"_s, int(c.lastMessageType())},
        {u"firstUnreadMessageId"_s, variant(c.firstUnreadMessageId())},
        {u"phone"_s, variant(c.phone())},
    };
    // A misspelt field name in the data table stops the run instead of comparing against nothing.
    if (!f.contains(field))
        qFatal("unknown field");
    return f.value(field);
}

// The full session fixture that every session case starts from. Each wrong-type row changes or
// removes one key of it. Its created_at has no zone and 250 ms.
const char *sessionJson = R"({"id": 3, "user_id": 9, "session_token": "tok-SECRET", "device_name": "desk",
    "ip_address": "10.0.0.2", "app_name": "Zanthorvale", "app_version": "1.2.0", "platform": "windows",
    "created_at": "2024-05-01T09:30:00.250", "last_active": "2024-05-02T10:00:00", "is_current": true})";

// Wall-clock time in the zone that main sets.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// The same fields as local(), but as a UTC time.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

class TstModels : public QObject
{
    Q_OBJECT
private slots:
    void isoWrite_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        // UTC times end in Z, and the milliseconds are always written with three digits.
        QTest::newRow("utc has Z") << utc(2024, 5, 1, 9, 30, 0, 250) << u"2024-05-01T09:30:00.250Z"_s;
        QTest::newRow("local has no Z") << local(2024, 5, 1, 9, 30) << u"2024-05-01T09:30:00.000"_s;
        // A fixed offset is written as local wall-clock time without Z: 09:30 at +03:00 is 06:30
        // UTC, which is 08:30 in local summer time (UTC+2).
        QTest::newRow("other offset as local")
            << QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::OffsetFromUTC, 3 * 3600)
            << u"2024-05-01T08:30:00.000"_s;
        // The year is padded to four digits and the milliseconds to three, so 987 becomes 0987 and
        // 6 ms becomes 006.
        QTest::newRow("padding") << utc(987, 1, 2, 3, 4, 5, 6) << u"0987-01-02T03:04:05.006Z"_s;
    }
    void isoWrite()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(IsoTime::write(time), text);
        // An invalid time is written as a null text.
        QVERIFY(IsoTime::write(QDateTime()).isNull());
    }

    void isoParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: no time
        // Text without a zone is read as local wall-clock time.
        QTest::newRow("no zone: local wall clock") << u"2024-05-01T09:30:00"_s << local(2024, 5, 1, 9, 30);
        QTest::newRow("Z") << u"2024-05-01T09:30:00Z"_s << utc(2024, 5, 1, 9, 30);
        // An offset of +03:00 is subtracted, giving a UTC time of 06:30.
        QTest::newRow("offset to utc") << u"2024-05-01T09:30:00+03:00"_s << utc(2024, 5, 1, 6, 30);
        // An offset of -0130 in basic form adds 1 h 30: 09:30 becomes 11:00 UTC.
        QTest::newRow("basic offset") << u"2024-05-01T09:30:00-0130"_s << utc(2024, 5, 1, 11, 0);
        // A single fractional digit means tenths, so .5 is 500 ms.
        QTest::newRow("one digit") << u"2024-05-01T09:30:00.5"_s << local(2024, 5, 1, 9, 30, 0, 500);
        // Digits past the millisecond are dropped, not rounded, so .999999 gives 999 ms.
        QTest::newRow("micro truncated")
            << u"2024-05-01T09:30:00.999999Z"_s << utc(2024, 5, 1, 9, 30, 0, 999);
        // A comma is accepted as the decimal separator.
        QTest::newRow("comma") << u"2024-05-01T09:30:00,120"_s << local(2024, 5, 1, 9, 30, 0, 120);
        // A blank may stand in for T, and seconds may be left out.
        QTest::newRow("blank, minutes") << u"2024-05-01 09:30"_s << local(2024, 5, 1, 9, 30);
        // A date alone reads as local midnight.
        QTest::newRow("date only") << u"2024-05-01"_s << local(2024, 5, 1, 0, 0);
        QTest::newRow("basic form") << u"20240501T093000Z"_s << utc(2024, 5, 1, 9, 30);
        // An hour alone is enough when a zone follows.
        QTest::newRow("hour and Z") << u"2024-05-01T09Z"_s << utc(2024, 5, 1, 9, 0);
        QTest::newRow("blank before zone") << u"2024-05-01 09:30:00 +03:00"_s << utc(2024, 5, 1, 6, 30);
        // A lowercase z after a blank counts as UTC.
        QTest::newRow("blank before Z") << u"2024-05-01T09:30 z"_s << utc(2024, 5, 1, 9, 30);
        QTest::newRow("hour offset") << u"2024-05-01T09:30:00+03"_s << utc(2024, 5, 1, 6, 30);
        // Basic and extended forms may be mixed within one text.
        QTest::newRow("mixed forms") << u"2024-0501T0930:00"_s << local(2024, 5, 1, 9, 30);
        // One trailing line break is tolerated. Two are not, as the bad list shows.
        QTest::newRow("final line break") << u"2024-05-01T09:30:00\n"_s << local(2024, 5, 1, 9, 30);
        // Skipped by the clocks going forward in this zone; still a valid time.
        QTest::newRow("dst gap") << u"2024-03-31T02:30:00"_s << local(2024, 3, 31, 3, 30);
        // Every text here must yield no value. Among them: out-of-range month, day, hour 24 and
        // second 61; dangling separators and zones; an epoch number; unpadded hour or month; a
        // trailing blank; a zone on a date alone. The row name carries the text, so a failing row
        // can be told apart.
        for (const QString &bad :
             {u""_s, u"yesterday"_s, u"2024-13-01T00:00:00"_s, u"2024-02-30"_s, u"2024-05-01T24:00:00"_s,
              u"2024-05-01T09:30:61"_s, u"2024-05-01T09:30:00+"_s, u"2024-05-01T09:30:00Zjunk"_s,
              u"2024-05-01T09:30:00."_s, u"1714555800000"_s, u"2024-05-01T09:"_s, u"2024-05-01T9:30"_s,
              u"2024-05-01Z"_s, u"2024-05-01 +03"_s, u"2024-05-01T"_s, u"2024-05-01T09:30:00 "_s,
              u"2024-05-01T09:30:00+05:"_s, u"2024-05-01T09:30:00+5"_s, u"2024-05-01T09:30:00\n\n"_s,
              u"2024-05-01T09:30.5"_s, u"\u0662\u0660\u0662\u0664-05-01"_s, u"2024-5-01"_s})
            QTest::newRow(qPrintable(u"bad: "_s + bad)) << bad << QDateTime();
    }
    void isoParse()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> t = IsoTime::parse(text);
        // Only the validity of the expected time says whether parsing must succeed.
        QCOMPARE(t.has_value(), expected.isValid());
        if (!t)
            return;
        QVERIFY(t->isValid());
        QCOMPARE(*t, expected);
        // QDateTime equality compares instants only, so whether the value is UTC is checked
        // separately.
        QCOMPARE(IsoTime::isUtc(*t), IsoTime::isUtc(expected));
    }

    void isoRoundTrip()
    {
        // Text with three-digit milliseconds, with and without Z, must come back unchanged from a
        // parse and a write.
        for (const QString &text :
             {u"2024-05-01T09:30:00.250"_s, u"2024-05-01T09:30:00.250Z"_s, u"2024-12-31T23:59:59.999"_s})
            QCOMPARE(IsoTime::write(*IsoTime::parse(text)), text);
        // Going from a value to text and back must give the same instant and the same kind of
        // zone.
        for (const QDateTime &t : {local(2024, 10, 27, 12, 0, 1, 2), utc(2024, 1, 1, 0, 0)}) {
            const QDateTime back = *IsoTime::parse(IsoTime::write(t));
            QCOMPARE(back, t);
            QCOMPARE(IsoTime::isUtc(back), IsoTime::isUtc(t));
        }
    }

    void isoServiceTimes()
    {
        // parseUtc reads text without a zone as UTC, not as local time, and cuts the microseconds
        // down to 123 ms.
        QCOMPARE(*IsoTime::parseUtc(u"2024-01-15T10:00:00.123456"), utc(2024, 1, 15, 10, 0, 0, 123));
        QCOMPARE(*IsoTime::parseUtc(u"2024-01-15T10:00:00+01:00"), utc(2024, 1, 15, 9, 0));
        QVERIFY(IsoTime::isUtc(*IsoTime::parseUtc(u"2024-01-15T10:00:00")));
        // A time without a date is rejected.
        QVERIFY(!IsoTime::parseUtc(u"10:00"));
        // The wall-clock form readers build: a UTC text read as local, shifted by the local offset.
        const QDateTime shown = IsoTime::addLocalOffset(*IsoTime::parse(u"2024-01-15T10:00:00"), 3600);
        // The result stays local, with the wall clock moved forward by one hour, from 10:00 to
        // 11:00.
        QCOMPARE(shown, local(2024, 1, 15, 11, 0));
    }

    void contactDefaults()
    {
        // Only the id is given. Names default to "Unknown", counts and ids to 0, the type to text,
        // flags to false, and every optional is empty.
        const Contact c = Contact::fromJson(object(R"({"id": 7})"));
        QCOMPARE(c.id(), 7);
        QCOMPARE(c.username(), u"Unknown"_s);
        QCOMPARE(c.name(), u"Unknown"_s);
        QCOMPARE(c.surname(), u"Unknown"_s);
        QCOMPARE(c.unreadCount(), 0);
        QCOMPARE(c.lastMessageId(), 0);
        QCOMPARE(c.firstUnreadMessageId(), 0);
        QCOMPARE(c.lastMessageType(), MessageType::text);
        QVERIFY(!c.isOnline());
        QVERIFY(!c.isLastMsgDecrypted());
        QVERIFY(!c.lastMessage() && !c.avatarFileId() && !c.avatarUrl() && !c.lastMessageTime() &&
                !c.publicKey() && !c.phone());
        // With neither a file id nor an address, there is no avatar URL.
        QVERIFY(!c.effectiveAvatarUrl());
    }

    void contactKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // Adds one row: the fixture, the field to read and the expected value.
        const auto row = [](const char *name, const char *json, const char *field, const QVariant &expected) {
            QTest::newRow(name) << QByteArray(json) << QString::fromLatin1(field) << expected;
        };
        // When both are present, name wins over first_name.
        row("name before first_name", R"({"id":1,"name":"A","first_name":"B"})", "name", u"A"_s);
        // A null name falls through to first_name.
        row("first_name when name null", R"({"id":1,"name":null,"first_name":"B"})", "name", u"B"_s);
        row("last_name", R"({"id":1,"last_name":"S"})", "surname", u"S"_s);
        // The snake_case key is read before the camelCase one.
        row("last_message first", R"({"id":1,"last_message":"a","lastMessage":"b"})", "lastMessage", u"a"_s);
        row("lastMessage", R"({"id":1,"lastMessage":"b"})", "lastMessage", u"b"_s);
        row("avatarFileId", R"({"id":1,"avatarFileId":"f"})", "avatarFileId", u"f"_s);
        row("avatarUrl", R"({"id":1,"avatarUrl":"u"})", "avatarUrl", u"u"_s);
        row("phone_number", R"({"id":1,"phone_number":"+7"})", "phone", u"+7"_s);
        // A camelCase publicKey is not read; only public_key, which the wrong-types table names,
        // is.
        row("publicKey is no key", R"({"id":1,"publicKey":"k"})", "publicKey", QVariant());
        row("decrypted", R"({"id":1,"is_last_msg_decrypted":true})", "isLastMsgDecrypted", true);

        // online must be a JSON bool. Text or a number counts as false, not as an error.
        row("online text true", R"({"id":1,"online":"true"})", "isOnline", false);
        row("online 1", R"({"id":1,"online":1})", "isOnline", false);
        // A capitalised Online key is read as a fallback.
        row("Online", R"({"id":1,"Online":true})", "isOnline", true);
        // A present false in online wins over Online. Only a null online falls through, as the
        // next row shows.
        row("online false beats Online", R"({"id":1,"online":false,"Online":true})", "isOnline", false);
        row("online null", R"({"id":1,"online":null,"Online":true})", "isOnline", true);

        // Integer text is accepted for counts.
        row("count text", R"({"id":1,"unread_count":"12"})", "unreadCount", 12);
        row("count number", R"({"id":1,"unread_count":12})", "unreadCount", 12);
        // The JSON reader keeps every integral number as an integer, so 12.0 cannot differ from 12.
        row("count 12.0", R"({"id":1,"unread_count":12.0})", "unreadCount", 12);
        // Here and in the next three rows, a fraction, non-numeric text, decimal text or a bool
        // gives 0 rather than an error.
        row("count fraction", R"({"id":1,"unread_count":12.5})", "unreadCount", 0);
        row("count not numeric", R"({"id":1,"unread_count":"x"})", "unreadCount", 0);
        row("count text fraction", R"({"id":1,"unread_count":"7.0"})", "unreadCount", 0);
        row("count bool", R"({"id":1,"unread_count":true})", "unreadCount", 0);
        // A null snake_case count falls back to the camelCase key.
        row("count null, camel", R"({"id":1,"unread_count":null,"unreadCount":3})", "unreadCount", 3);
        row("last id text", R"({"id":1,"last_message_id":"42"})", "lastMessageId", 42);
        row("first unread camel", R"({"id":1,"firstUnreadMessageId":5})", "firstUnreadMessageId", 5);

        // Type names are matched without regard to case.
        row("type upper", R"({"id":1,"last_message_type":"VOICE_NOTE"})", "lastMessageType",
            int(MessageType::voiceNote));
        row("type camel key", R"({"id":1,"lastMessageType":"image"})", "lastMessageType",
            int(MessageType::image));
        // An unknown type name falls back to text.
        row("type unknown", R"({"id":1,"last_message_type":"sticker"})", "lastMessageType",
            int(MessageType::text));

        // The time keeps its kind of zone: text without a zone reads as local, and text with Z
        // reads as UTC.
        row("time as written", R"({"id":1,"last_message_time":"2024-05-01T09:30:00"})", "lastMessageTime",
            local(2024, 5, 1, 9, 30));
        row("time camel", R"({"id":1,"lastMessageTime":"2024-05-01T09:30:00Z"})", "lastMessageTime",
            utc(2024, 5, 1, 9, 30));
        // Text that is not a time, or a number, leaves the time empty instead of throwing.
        row("time not a time", R"({"id":1,"last_message_time":"soon"})", "lastMessageTime", QVariant());
        row("time number", R"({"id":1,"last_message_time":1714555800})", "lastMessageTime", QVariant());
    }
    void contactKeys()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        QCOMPARE(contactField(Contact::fromJson(object(json.constData())), field), expected);
    }

    void contactWrongTypes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        // A missing or non-integer id is an error. Unlike counts, even the text "7" is rejected.
        QTest::newRow("no id") << QByteArray("{}") << u"id"_s;
        QTest::newRow("id text") << QByteArray(R"({"id":"7"})") << u"id"_s;
        QTest::newRow("id fraction") << QByteArray(R"({"id":7.5})") << u"id"_s;
        QTest::newRow("username number") << QByteArray(R"({"id":1,"username":5})") << u"username"_s;
        QTest::newRow("first_name bool")
            << QByteArray(R"({"id":1,"name":null,"first_name":true})") << u"first_name"_s;
        QTest::newRow("public_key list") << QByteArray(R"({"id":1,"public_key":[]})") << u"public_key"_s;
        // A numeric type is rejected, although the text form of the type is accepted.
        QTest::newRow("type number") << QByteArray(R"({"id":1,"last_message_type":3})")
                                     << u"last_message_type"_s;
        QTest::newRow("decrypted text")
            << QByteArray(R"({"id":1,"is_last_msg_decrypted":"yes"})") << u"is_last_msg_decrypted"_s;
    }
    void contactWrongTypes()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        const QJsonObject o = object(json.constData());
        const QString error = conversionError([&] { Contact::fromJson(o); });
        // The key must appear in quotes, so "user_id" in a message cannot pass for "id".
        QVERIFY2(error.contains(u'"' + key + u'"'), qPrintable(error));
    }

    void contactChanges()
    {
        Contact c =
            Contact::fromJson(object("{\"id\":4,\"username\":\"u\",\"phone\":\"+1\",\"unread_count\":3,"
                                     "\"avatar_file_id\":\"\",\"avatar_url\":\"https://img/a.png\"}"));
        // copyWith with no changes reproduces every field.
        QCOMPARE(c.copyWith().fields(), c.fields());

        // Only the listed fields change. The rest are copied, and the original keeps its count of
        // 3.
        const Contact d = c.copyWith({.lastMessage = u"hi"_s, .unreadCount = 0, .firstUnreadMessageId = 0});
        QCOMPARE(d.lastMessage(), u"hi"_s);
        QCOMPARE(d.unreadCount(), 0);
        QCOMPARE(d.firstUnreadMessageId(), 0);
        QCOMPARE(d.id(), 4);
        QCOMPARE(d.phone(), u"+1"_s);
        QCOMPARE(d.username(), u"u"_s);
        QCOMPARE(c.unreadCount(), 3);

        // The setters change this contact in place.
        c.setName(u"Ann"_s);
        c.setPublicKey(u"pk"_s);
        QCOMPARE(c.name(), u"Ann"_s);
        QCOMPARE(c.publicKey(), u"pk"_s);

        // An empty file id falls back to the address the service gave.
        QCOMPARE(c.effectiveAvatarUrl(), u"https://img/a.png"_s);
        // The variable is set before the call and unset afterwards, so later cases see the default
        // base again.
        qputenv("ZV_SERVICE_URL", "https://127.0.0.1:9443");
        QCOMPARE(c.copyWith({.avatarFileId = u"f1"_s}).effectiveAvatarUrl(),
                 u"https://127.0.0.1:9443/media/f1"_s);
        // An id from the service never leaves its path segment.
        QCOMPARE(c.copyWith({.avatarFileId = u"../admin/x"_s}).effectiveAvatarUrl(),
                 u"https://127.0.0.1:9443/media/..%2Fadmin%2Fx"_s);
        qunsetenv("ZV_SERVICE_URL");
    }

    // Copies share their fields; changing one copy in place never reaches the others.
    void contactCopiesAreIndependent()
    {
        const Contact original(Contact::Fields{.id = 7, .name = u"Ann"_s, .publicKey = u"pk1"_s});
        Contact copy = original;
        // Right after a copy, both values share one set of fields.
        QVERIFY(copy.sharesFieldsWith(original));
        copy.setName(u"Bea"_s);
        copy.setSurname(u"Cole"_s);
        copy.setPublicKey(u"pk2"_s);
        // The first setter on the copy gives it its own fields, so the original keeps Ann, an
        // empty surname and pk1.
        QVERIFY(!copy.sharesFieldsWith(original));
        QCOMPARE(original.name(), u"Ann"_s);
        QCOMPARE(original.surname(), QString());
        QCOMPARE(original.publicKey(), u"pk1"_s);
        QCOMPARE(copy.name(), u"Bea"_s);

        // Two default-constructed contacts do not affect each other either.
        Contact a, b;
        a.setName(u"Only a"_s);
        QCOMPARE(b.name(), QString());
        QCOMPARE(Contact().id(), 0);
    }

    // The sort key follows the time through every way a value is made.
    void contactTimeKey()
    {
        const QDateTime t = local(2024, 5, 1, 9, 30, 0, 250);
        // No time gives a key of 0.
        QCOMPARE(Contact().lastMessageTimeKey(), 0);
        const Contact timed(Contact::Fields{.id = 1, .lastMessageTime = t});
        // The key is the time in milliseconds since the epoch.
        QCOMPARE(timed.lastMessageTimeKey(), t.toMSecsSinceEpoch());
        const Contact later = timed.copyWith({.lastMessageTime = t.addSecs(60)});
        // One minute later adds 60000 to the key.
        QCOMPARE(later.lastMessageTimeKey(), t.toMSecsSinceEpoch() + 60'000);
        // Changing another field keeps the key.
        QCOMPARE(timed.copyWith({.unreadCount = 2}).lastMessageTimeKey(), t.toMSecsSinceEpoch());
        const Contact read =
            Contact::fromJson(object("{\"id\":2,\"last_message_time\":\"2024-05-01T07:30:00Z\"}"));
        // A time read from JSON as UTC gives the key of that instant.
        QCOMPARE(read.lastMessageTimeKey(), utc(2024, 5, 1, 7, 30).toMSecsSinceEpoch());
    }

    void parseMessageType_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<MessageType>("type");
        // Case is ignored, and snake_case, joined and camelCase forms are all accepted. Empty text
        // and a form with a blank fall back to text.
        const QList<std::pair<QString, MessageType>> rows{
            {u"image"_s, MessageType::image},
            {u"VIDEO"_s, MessageType::video},
            {u"file"_s, MessageType::file},
            {u"video_note"_s, MessageType::videoNote},
            {u"videonote"_s, MessageType::videoNote},
            {u"videoNote"_s, MessageType::videoNote},
            {u"voice_note"_s, MessageType::voiceNote},
            {u"voicenote"_s, MessageType::voiceNote},
            {u"voiceNote"_s, MessageType::voiceNote},
            {u"text"_s, MessageType::text},
            {u""_s, MessageType::text},
            {u"voice note"_s, MessageType::text},
        };
        // The row name is the text in quotes, so the empty-text row still gets a name.
        for (const auto &[text, type] : rows)
            QTest::newRow(qPrintable(u'"' + text + u'"')) << text << type;
    }
    void parseMessageType()
    {
        QFETCH(QString, text);
        QFETCH(MessageType, type);
        QCOMPARE(MessageModel::parseMessageType(text), type);
    }

    void enumTexts()
    {
        // The name is the bare enum member, while the text adds the enum's type name in front.
        QCOMPARE(messageTypeName(MessageType::videoNote), u"videoNote"_s);
        QCOMPARE(messageTypeText(MessageType::voiceNote), u"MessageType.voiceNote"_s);
        QCOMPARE(messageStatusName(MessageStatus::delivered), u"delivered"_s);
        QCOMPARE(messageStatusText(MessageStatus::failed), u"MessageStatus.failed"_s);
        // The loop covers ordinals 0 through 5, the range fixed by the static_assert above.
        for (int i = 0; i <= int(MessageType::voiceNote); ++i)
            QCOMPARE(MessageModel::parseMessageType(messageTypeName(MessageType(i))), MessageType(i));
    }

    void messageJson()
    {
        // A message with no server id, a size beyond the 32-bit range, and a local file path.
        const MessageModel m({.tempId = 1714555800123,
                              .senderId = 1,
                              .receiverId = 2,
                              .text = u"привет"_s,
                              .createdAt = utc(2024, 5, 1, 9, 30, 0, 250),
                              .isMe = true,
                              .status = MessageStatus::read,
                              .localFile = u"/tmp/x"_s,
                              .messageType = MessageType::voiceNote,
                              .fileSize = 5000000000});
        const QJsonObject j = m.toJson();
        // The key list is compared exactly: all fifteen keys are written, while localFile and isMe
        // are not. QJsonObject::keys returns keys in sorted order, so the expected list is sorted
        // first.
        QStringList keys{
            u"id"_s,           u"temp_id"_s, u"sender_id"_s,     u"receiver_id"_s,   u"text"_s,
            u"created_at"_s,   u"status"_s,  u"reply_to_id"_s,   u"reply_to_text"_s, u"edited_at"_s,
            u"message_type"_s, u"file_id"_s, u"encrypted_key"_s, u"file_name"_s,     u"file_size"_s};
        keys.sort();
        QCOMPARE(j.keys(), keys);
        // The missing server id is written as a JSON null.
        QVERIFY(j.value(u"id").isNull());
        QCOMPARE(j.value(u"temp_id").toInteger(), 1714555800123);
        QCOMPARE(j.value(u"text").toString(), u"привет"_s);
        QCOMPARE(j.value(u"created_at").toString(), u"2024-05-01T09:30:00.250Z"_s);
        QCOMPARE(j.value(u"status").toString(), u"read"_s);
        QVERIFY(j.value(u"edited_at").isNull());
        QCOMPARE(j.value(u"message_type").toString(), u"voiceNote"_s);
        // 5000000000 does not fit in 32 bits and must survive as a 64-bit integer.
        QCOMPARE(j.value(u"file_size").toInteger(), 5000000000);

        const QJsonObject edited = m.copyWith({.editedAt = local(2024, 5, 1, 12, 0)}).toJson();
        // A local edit time is written without Z.
        QCOMPARE(edited.value(u"edited_at").toString(), u"2024-05-01T12:00:00.000"_s);
    }

    void messageCopyWith()
    {
        const MessageModel m({.tempId = 99,
                              .senderId = 1,
                              .receiverId = 2,
                              .text = u"a"_s,
                              .createdAt = local(2024, 5, 1, 9, 30),
                              .isMe = true,
                              .status = MessageStatus::sending,
                              .replyToId = 5,
                              .replyToText = u"q"_s,
                              .encryptedKey = u"k"_s});
        // copyWith with no changes reproduces every field.
        QCOMPARE(m.copyWith().fields(), m.fields());

        // Only the status changes; the temporary id stays 99.
        const MessageModel read = m.copyWith({.status = MessageStatus::read});
        QCOMPARE(read.status(), MessageStatus::read);
        QCOMPARE(read.tempId(), 99);

        // Confirming a message sets its id and its time together. Every other field, including
        // tempId and the reply fields, is carried over.
        const MessageModel confirmed = m.copyWith({.id = 1234, .createdAt = utc(2024, 5, 1, 7, 30)});
        MessageModel::Fields expected = m.fields();
        expected.id = 1234;
        expected.createdAt = utc(2024, 5, 1, 7, 30);
        QCOMPARE(confirmed.fields(), expected);
    }

    void sessionFromJson()
    {
        const Session s = Session::fromJson(object(sessionJson));
        QCOMPARE(s.id(), 3);
        QCOMPARE(s.userId(), 9);
        QCOMPARE(s.sessionToken(), u"tok-SECRET"_s);
        // created_at has no zone, so it reads as local time with 250 ms.
        QCOMPARE(s.createdAt(), local(2024, 5, 1, 9, 30, 0, 250));
        QVERIFY(s.isCurrent());
        // Writing the session to JSON and reading it back gives an equal value.
        QCOMPARE(Session::fromJson(s.toJson()), s);

        // The id 3.9 reads as 3. A null user_id and missing token, app name and platform read as
        // empty.
        const Session sparse = Session::fromJson(object(
            R"({"id": 3.9, "user_id": null, "device_name": "d", "ip_address": "",)"
            R"("created_at": "2024-05-01T09:30:00Z", "last_active": "2024-05-01T09:30:00Z", "is_current": false})"));
        QCOMPARE(sparse.id(), 3);
        QVERIFY(!sparse.userId() && !sparse.sessionToken() && !sparse.appName() && !sparse.platform());
    }

    void sessionEquality()
    {
        const Session a = Session::fromJson(object(sessionJson));
        const Session b = Session::fromJson(object(sessionJson));
        QCOMPARE(a, b);
        // Equal sessions hash equally, both with the default seed and with a given one.
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(qHash(a, 17), qHash(b, 17));

        QJsonObject other = object(sessionJson);
        other[u"is_current"] = false;
        // Changing one field is enough to make two sessions unequal.
        QVERIFY(!(Session::fromJson(other) == a));

        // Same instant, but one is UTC: not the same value.
        QJsonObject inUtc = object(sessionJson);
        // The same last_active written as UTC text reads back as the same instant but as a UTC
        // value. QDateTime calls the two times equal, yet the sessions are not.
        inUtc[u"last_active"] = IsoTime::write(a.lastActive().toUTC());
        const Session c = Session::fromJson(inUtc);
        QCOMPARE(c.lastActive(), a.lastActive());
        QVERIFY(!(c == a));

        // a and b collapse into one entry, and the changed session is a second.
        QSet<Session> set{a, b, Session::fromJson(other)};
        QCOMPARE(set.size(), 2);
    }

    void sessionText()
    {
        const Session s = Session::fromJson(object(sessionJson));
        // Times are written with a blank instead of T and with three-digit milliseconds.
        QCOMPARE(s.toString(),
                 u"Session(id: 3, userId: 9, deviceName: desk, ipAddress: 10.0.0.2, appName: Zanthorvale, "
                 "appVersion: 1.2.0, platform: windows, createdAt: 2024-05-01 09:30:00.250, "
                 "lastActive: 2024-05-02 10:00:00.000, isCurrent: true)"_s);
        // The session token is left out of the text.
        QVERIFY(!s.toString().contains(u"SECRET"));
    }

    void sessionWrongTypes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
        // A missing created_at, or one that cannot be read, is an error. A contact's unreadable
        // last_message_time, by contrast, only leaves the field empty.
        QTest::newRow("no created_at") << u"created_at"_s << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("created_at junk") << u"created_at"_s << QJsonValue(u"later"_s);
        QTest::newRow("last_active number") << u"last_active"_s << QJsonValue(1714555800);
        QTest::newRow("id text") << u"id"_s << QJsonValue(u"3"_s);
        // 1e300 cannot become an integer id.
        QTest::newRow("id out of range") << u"id"_s << QJsonValue(1e300);
        QTest::newRow("user_id text") << u"user_id"_s << QJsonValue(u"9"_s);
        // A null device_name is an error, while the sparse fixture shows that a null user_id is
        // accepted.
        QTest::newRow("device_name null") << u"device_name"_s << QJsonValue(QJsonValue::Null);
        QTest::newRow("token number") << u"session_token"_s << QJsonValue(5);
        QTest::newRow("no is_current") << u"is_current"_s << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("is_current text") << u"is_current"_s << QJsonValue(u"true"_s);
    }
    void sessionWrongTypes()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject o = object(sessionJson);
        // An undefined value removes the key instead of setting it.
        if (value.isUndefined())
            o.remove(key);
        else
            o[key] = value;
        const QString error = conversionError([&] { Session::fromJson(o); });
        // The thrown message must quote the changed key.
        QVERIFY2(error.contains(u'"' + key + u'"'), qPrintable(error));
    }
};

int main(int argc, char **argv)
{
    // Local time must differ from UTC, and have daylight saving, or offset mistakes pass unseen.
    qputenv("TZ", "Europe/Berlin");
    // The application object is created only after TZ has been set.
    QCoreApplication app(argc, argv);
    TstModels test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_models.moc"

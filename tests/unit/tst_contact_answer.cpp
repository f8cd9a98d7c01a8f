#include "core/app_error.h"
#include "core/iso_time.h"
#include "data/models/contact_model.h"
#include "data/models/json_reader.h"
#include "data/repositories/contact_repository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// A contact read key by key, each looked up in the object, and shifted afterwards: the reading
// the one-walk reader and the list's shifted times must never differ from.
Contact::Fields lookedUp(const QJsonObject &json, std::optional<int> shift)
{
    const JsonReader r(json, "Contact"_L1);
    const QString unknown = u"Unknown"_s;
    Contact::Fields f;
    f.id = r.integer("id"_L1);
    f.username = r.string("username"_L1, {}, unknown);
    f.name = r.string("name"_L1, "first_name"_L1, unknown);
    f.surname = r.string("surname"_L1, "last_name"_L1, unknown);
    f.lastMessage = r.optionalString("last_message"_L1, "lastMessage"_L1);
    f.avatarFileId = r.optionalString("avatar_file_id"_L1, "avatarFileId"_L1);
    f.avatarUrl = r.optionalString("avatar_url"_L1, "avatarUrl"_L1);
    f.lastMessageTime = r.lenientTime("last_message_time"_L1, "lastMessageTime"_L1);
    f.isOnline = r.isTrue("online"_L1, "Online"_L1);
    f.unreadCount = r.lenientInteger("unread_count"_L1, "unreadCount"_L1);
    f.publicKey = r.optionalString("public_key"_L1);
    f.isLastMsgDecrypted = r.boolean("is_last_msg_decrypted"_L1, false);
    f.lastMessageId = r.lenientInteger("last_message_id"_L1, "lastMessageId"_L1);
    f.lastMessageType =
        MessageModel::parseMessageType(r.string("last_message_type"_L1, "lastMessageType"_L1, u"text"_s));
    f.firstUnreadMessageId = r.lenientInteger("first_unread_message_id"_L1, "firstUnreadMessageId"_L1);
    f.phone = r.optionalString("phone"_L1, "phone_number"_L1);
    if (shift && f.lastMessageTime)
        f.lastMessageTime = IsoTime::addLocalOffset(*f.lastMessageTime, *shift);
    return f;
}

// What a reading gave: the contact, or the message it failed with.
struct Outcome
{
    std::optional<Contact> contact;
    QString error;
};

template <typename F> Outcome outcome(F read)
{
    try {
        return {read(), {}};
    } catch (const AppError &e) {
        return {std::nullopt, e.message()};
    }
}

// Wall-clock text the list shows a time by, and more: local time to the millisecond.
QString shown(const std::optional<QDateTime> &t)
{
    return t ? t->toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz t"_s) : u"none"_s;
}

// The C library resolves a wall-clock time that a zone's change repeats by its last answer: a
// repeated time read after a summer one comes out in summer time, after a winter one in winter
// time, in the lookup reading as in any other.
void lastAnswerIn(int month)
{
    QDateTime(QDate(2024, month, 1), QTime(12, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

bool same(const Outcome &a, const Outcome &b)
{
    if (a.error != b.error || a.contact.has_value() != b.contact.has_value())
        return false;
    return !a.contact || (shown(a.contact->lastMessageTime()) == shown(b.contact->lastMessageTime()) &&
                          a.contact->lastMessageTimeKey() == b.contact->lastMessageTimeKey() &&
                          a.contact->fields() == b.contact->fields());
}

void compare(const Outcome &actual, const Outcome &expected)
{
    QCOMPARE(actual.error, expected.error);
    QCOMPARE(actual.contact.has_value(), expected.contact.has_value());
    if (!expected.contact)
        return;
    const Contact &a = *actual.contact;
    const Contact &e = *expected.contact;
    QCOMPARE(shown(a.lastMessageTime()), shown(e.lastMessageTime()));
    QCOMPARE(a.lastMessageTimeKey(), e.lastMessageTimeKey());
    QVERIFY(a.fields() == e.fields());
}

// The lookup reading's outcome; of a repeated wall-clock time, the one of its two that matches.
template <typename F> Outcome closest(const Outcome &actual, F read)
{
    lastAnswerIn(7);
    const Outcome summer = outcome(read);
    lastAnswerIn(1);
    const Outcome winter = outcome(read);
    return same(actual, winter) ? winter : summer;
}

void setZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

const QList<QByteArray> zones{
    "UTC0",
    ":Europe/Berlin",       // summer time: a gap in March, a repeated hour in October
    ":Australia/Lord_Howe", // half an hour of summer time
    ":America/St_Johns",    // an offset of hours and a half, behind UTC
    ":Asia/Kathmandu",      // quarter hours ahead
};

} // namespace

class TestContactAnswer : public QObject
{
    Q_OBJECT

private:
    QByteArray m_zone;

private slots:
    void initTestCase() { m_zone = qgetenv("TZ"); }
    void cleanupTestCase()
    {
        if (m_zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_zone);
        tzset();
    }

    void sameAsLookups_data()
    {
        QTest::addColumn<QByteArray>("json");
        const auto row = [](const char *name, const char *json) { QTest::newRow(name) << QByteArray(json); };
        row("only id", R"({"id":7})");
        row("as the service sends it",
            R"({"id":12,"username":"ann","first_name":"Анна","last_name":"Ли","name":"Анна","surname":"Ли",)"
            R"("avatar_file_id":null,"avatar_url":null,"public_key":"cGs=","online":true,"last_online":null,)"
            R"("about":null,"phone":"+7","email":null,"show_avatar":true,"last_message":"c2VjcmV0",)"
            R"("last_message_id":90,"last_message_type":"image","last_message_time":"2026-03-01T09:00:05.123456",)"
            R"("unread_count":2,"first_unread_message_id":88})");
        row("unknown keys only", R"({"id":1,"about":"x","email":5,"ids":[1],"i":2,"Id":3})");
        row("duplicate key, the later wins", R"({"id":1,"name":"A","name":"B"})");

        row("no id", R"({"username":"u"})");
        row("id null", R"({"id":null})");
        row("id text", R"({"id":"7"})");
        row("id fraction", R"({"id":7.5})");
        row("id exponent", R"({"id":1e3})");
        row("id past 64 bits", R"({"id":9223372036854775808})");
        row("username number", R"({"id":1,"username":5})");
        row("username null", R"({"id":1,"username":null})");

        row("name before first_name", R"({"id":1,"name":"A","first_name":"B"})");
        row("first_name when name null", R"({"id":1,"name":null,"first_name":"B"})");
        row("name wrong, first_name never read", R"({"id":1,"name":3,"first_name":"B"})");
        row("name right, first_name wrong unread", R"({"id":1,"name":"A","first_name":true})");
        row("first_name wrong when name null", R"({"id":1,"name":null,"first_name":true})");
        row("last_name", R"({"id":1,"last_name":"S"})");
        row("surname object", R"({"id":1,"surname":{}})");

        row("camel keys", R"({"id":1,"lastMessage":"m","avatarFileId":"f","avatarUrl":"u","unreadCount":"4",)"
                          R"("lastMessageId":6,"lastMessageType":"video_note","firstUnreadMessageId":"5",)"
                          R"("phone_number":"+1","lastMessageTime":"2024-05-01T09:30:00"})");
        row("snake beats camel", R"({"id":1,"last_message":"a","lastMessage":"b","unread_count":1,)"
                                 R"("unreadCount":2,"phone":"p","phone_number":"q"})");
        row("nulls fall back", R"({"id":1,"last_message":null,"lastMessage":"b","unread_count":null,)"
                               R"("unreadCount":3,"avatar_url":null,"avatarUrl":"u"})");
        row("camel wrong type", R"({"id":1,"last_message":null,"lastMessage":7})");
        row("publicKey is no key", R"({"id":1,"publicKey":"k"})");
        row("public_key list", R"({"id":1,"public_key":[]})");

        row("online text", R"({"id":1,"online":"true"})");
        row("online 1", R"({"id":1,"online":1})");
        row("Online", R"({"id":1,"Online":true})");
        row("online false beats Online", R"({"id":1,"online":false,"Online":true})");
        row("online null, Online", R"({"id":1,"online":null,"Online":true})");

        row("decrypted", R"({"id":1,"is_last_msg_decrypted":true})");
        row("decrypted null", R"({"id":1,"is_last_msg_decrypted":null})");
        row("decrypted text", R"({"id":1,"is_last_msg_decrypted":"yes"})");

        row("counts as text", R"({"id":1,"unread_count":"12","last_message_id":"-3"})");
        row("count 12.0", R"({"id":1,"unread_count":12.0})");
        row("count fraction", R"({"id":1,"unread_count":12.5})");
        row("count not numeric", R"({"id":1,"unread_count":"x"})");
        row("count text fraction", R"({"id":1,"unread_count":"7.0"})");
        row("count bool", R"({"id":1,"unread_count":true})");
        row("count list", R"({"id":1,"unread_count":[1]})");
        row("count past 64 bits", R"({"id":1,"unread_count":"9223372036854775808"})");

        row("type upper", R"({"id":1,"last_message_type":"VOICE_NOTE"})");
        row("type unknown", R"({"id":1,"last_message_type":"sticker"})");
        row("type number", R"({"id":1,"last_message_type":3})");
        row("type null, camel", R"({"id":1,"last_message_type":null,"lastMessageType":"file"})");

        // Times: every form, and the local clock's odd hours in the zones below.
        const char *times[][2] = {
            {"time as written", "\"2024-05-01T09:30:00\""},
            {"time with Z", "\"2024-05-01T09:30:00Z\""},
            {"time lower z", "\"2024-05-01T09:30:00z\""},
            {"time with offset", "\"2024-05-01T09:30:00+05:45\""},
            {"time with negative offset", "\"2024-05-01T09:30:00-0330\""},
            {"time microseconds", "\"2024-05-01T09:30:00.123456\""},
            {"time comma fraction", "\"2024-05-01T09:30:00,5\""},
            {"time blank separator", "\"2024-05-01 09:30\""},
            {"time basic form", "\"20240501T0930\""},
            {"date only", "\"2024-05-01\""},
            {"time line break", "\"2024-05-01T09:30:00\\n\""},
            {"time in the spring gap", "\"2024-03-31T02:30:00\""},
            {"time in the autumn repeat", "\"2024-10-27T02:30:00\""},
            {"time before the spring gap", "\"2024-03-31T01:59:59.999\""},
            {"time after the autumn repeat", "\"2024-10-27T03:00:00\""},
            {"time half-hour change", "\"2024-04-07T01:45:00\""},
            {"time half-hour gap", "\"2024-10-06T02:15:00\""},
            {"time at midnight", "\"2024-03-31T00:00:00\""},
            {"time last instant of a day", "\"2024-10-26T23:59:59.999\""},
            {"time before 1970", "\"1969-12-31T23:59:59\""},
            {"time in 1970", "\"1970-01-01T00:00:00\""},
            {"time past 2037", "\"2038-01-19T03:14:08\""},
            {"time year one", "\"0001-01-01T00:00:00\""},
            {"time year 9999", "\"9999-12-31T23:59:59.999\""},
            {"time February 30", "\"2024-02-30T10:00:00\""},
            {"time hour 24", "\"2024-05-01T24:00:00\""},
            {"time not a time", "\"soon\""},
            {"time empty", "\"\""},
            {"time number", "1714555800"},
            {"time date-like number", "20240501"},
            {"time fraction number", "2024.5"},
            {"time bool", "true"},
            {"time object", "{}"},
        };
        for (const auto &[name, value] : times)
            row(name, QByteArray(R"({"id":1,"last_message_time":)" + QByteArray(value) + "}").constData());
        row("time null, camel", R"({"id":1,"last_message_time":null,"lastMessageTime":"2024-05-01T09:30:00"})");
        row("time wrong, camel not read", R"({"id":1,"last_message_time":5,"lastMessageTime":"2024-05-01"})");
    }

    // One entry alone, as a user and as a one-entry chat list, in zones with odd local clocks.
    void sameAsLookups()
    {
        QFETCH(QByteArray, json);
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        QVERIFY(!object.isEmpty());
        for (const QByteArray &zone : zones) {
            setZone(zone);
            const int now = IsoTime::localUtcOffsetNow();
            for (const int shift : {now, now + 3 * 3600 + 1800, -11 * 3600}) {
                const QByteArray list = "[" + json + "]";
                const Outcome read =
                    outcome([&] { return ContactRepository::contactsWithOffset(list, shift).value(0); });
                compare(read, closest(read, [&] { return Contact(lookedUp(object, shift)); }));
                if (QTest::currentTestFailed())
                    qWarning() << "zone" << zone << "shift" << shift;
            }
            const Outcome read = outcome([&] { return Contact::fromJson(object); });
            compare(read, closest(read, [&] { return Contact(lookedUp(object, std::nullopt)); }));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Many entries of one answer share what is known of a day's offset: a day read first must not
    // answer for another, nor a zone's change inside a day for the rest of it.
    void oneListOfManyDays()
    {
        QJsonArray list;
        const QDateTime start(QDate(2024, 3, 29), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < 24 * 12; ++i) {
            // Every 20 minutes over twelve days around the spring change, back and forth in time.
            const QDateTime t = start.addSecs((i % 2 ? i : 24 * 12 - i) * 1200);
            list.append(QJsonObject{{u"id"_s, i},
                                    {u"last_message_time"_s, t.toString(u"yyyy-MM-ddTHH:mm:ss"_s)}});
        }
        const QByteArray body = QJsonDocument(list).toJson(QJsonDocument::Compact);
        for (const QByteArray &zone : zones) {
            setZone(zone);
            const int now = IsoTime::localUtcOffsetNow();
            const QList<Contact> read = ContactRepository::contactsWithOffset(body, now);
            QCOMPARE(read.size(), list.size());
            for (qsizetype i = 0; i < read.size(); ++i) {
                compare({read[i], {}}, closest({read[i], {}}, [&] { return Contact(lookedUp(list[i].toObject(), now)); }));
                if (QTest::currentTestFailed()) {
                    qWarning() << "zone" << zone << "entry" << list[i];
                    return;
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestContactAnswer)
#include "tst_contact_answer.moc"

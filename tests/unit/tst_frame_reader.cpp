/*
 * Checks how FrameReader reads one field of a JSON object, taken from the first usable key in a
 * list of candidates. The field can be read as text, as an integer id or as a time, whatever JSON
 * type the value has. Each test builds a QJsonObject, wraps it in a const FrameReader and compares
 * the optional results with expected values. serviceTimeOf is checked as a static function that
 * takes a single JSON value.
 */
#include "core/iso_time.h"
#include "data/models/frame_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

// What one field of a frame or history item reads as, whatever JSON type it came in.
class TstFrameReader : public QObject
{
    Q_OBJECT

private slots:
    // Expected results are QVariants, with an invalid one standing for nullopt. "57.0" still
    // yields id 57 and text "57", "5.5" has text but no id, and null, lists and objects give
    // neither.
    void fields_data()
    {
        QTest::addColumn<QByteArray>("json"); // the value of "v"
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<QVariant>("id");
        QTest::newRow("integer") << QByteArray("57") << QVariant(u"57"_s) << QVariant(qint64(57));
        QTest::newRow("integer written as 57.0") << QByteArray("57.0") << QVariant(u"57"_s) << QVariant(qint64(57));
        QTest::newRow("string id") << QByteArray("\"57\"") << QVariant(u"57"_s) << QVariant(qint64(57));
        QTest::newRow("fraction") << QByteArray("5.5") << QVariant(u"5.5"_s) << QVariant();
        // 9007199254740993 is above 2^53, so it comes back exact only if its digits are not read
        // through a double.
        QTest::newRow("big id") << QByteArray("9007199254740993") << QVariant(u"9007199254740993"_s)
                                << QVariant(qint64(9007199254740993));
        QTest::newRow("word") << QByteArray("\"abc\"") << QVariant(u"abc"_s) << QVariant();
        QTest::newRow("boolean") << QByteArray("true") << QVariant(u"true"_s) << QVariant();
        QTest::newRow("null") << QByteArray("null") << QVariant() << QVariant();
        QTest::newRow("list") << QByteArray("[1]") << QVariant() << QVariant();
        QTest::newRow("object") << QByteArray("{\"a\":1}") << QVariant() << QVariant();
    }
    void fields()
    {
        QFETCH(QByteArray, json);
        QFETCH(QVariant, text);
        QFETCH(QVariant, id);
        // The raw text becomes the value of key "v", as in {"v":57.0}.
        const QJsonObject o = QJsonDocument::fromJson("{\"v\":" + json + "}").object();
        const FrameReader r(o);
        const std::optional<QString> t = r.text({"v"_L1});
        // nullopt maps to an invalid QVariant so that it can match the table.
        QCOMPARE(t ? QVariant(*t) : QVariant(), text);
        const std::optional<qint64> n = r.id({"v"_L1});
        QCOMPARE(n ? QVariant(*n) : QVariant(), id);
    }

    // The first key present with a value wins; null counts as absent.
    void keysInOrder()
    {
        const QJsonObject o{{u"sender_id"_s, QJsonValue::Null}, {u"senderId"_s, u"12"_s}, {u"other"_s, 3}};
        const FrameReader r(o);
        QCOMPARE(r.id({"sender_id"_L1, "senderId"_L1}), std::optional<qint64>(12));
        QCOMPARE(r.id({"missing"_L1}), std::nullopt);
        // sender_id is present but null, so it counts as absent, and with "missing" absent too,
        // value() is undefined.
        QVERIFY(r.value({"missing"_L1, "sender_id"_L1}).isUndefined());
    }

    void times()
    {
        const QJsonObject o{{u"t"_s, u"2026-04-01T08:00:00.250"_s}, {u"bad"_s, u"вчера"_s}, {u"n"_s, 20260401}};
        const FrameReader r(o);
        const auto t = r.time({"t"_L1});
        QVERIFY(t);
        QCOMPARE(t->time(), QTime(8, 0, 0, 250));
        QVERIFY(!r.time({"bad"_L1}));
        QVERIFY(!r.time({"missing"_L1}));
        // A service time is UTC: shown with the local offset of this moment added.
        const auto shifted = FrameReader::serviceTimeOf(o.value(u"t"_s));
        QVERIFY(shifted);
        // The shift equals the local UTC offset at this moment, in seconds; under UTC it is zero.
        QCOMPARE(t->secsTo(*shifted), IsoTime::localUtcOffsetNow());
        // A JSON number is not taken as a service time.
        QVERIFY(!FrameReader::serviceTimeOf(o.value(u"n"_s)));
    }
};

QTEST_GUILESS_MAIN(TstFrameReader)
#include "tst_frame_reader.moc"

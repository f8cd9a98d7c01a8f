/*
 * Exercises the parts of the socket client that need no server. SocketFrame::decode accepts only
 * text holding a JSON object. SocketFrame::logForm renders a frame for logs with its type and id
 * fields only. FrameReader::problemOf names what a frame of a given type lacks. SocketService
 * supplies the retry delays. Data-driven tests pair input text with the expected outcome. The
 * retry test swaps the Qt message handler for collect, which gathers each logged line in s_lines,
 * so the output of a send with no connection can be counted and inspected; the handler and the
 * shared delays are then restored.
 */
#include "data/datasources/ws_client.h"
#include "data/models/frame_reader.h"

#include <QJsonArray>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Filled by collect while it is the installed handler. The retry test clears it before use.
QStringList s_lines;

// Keeps only the text, drops type and context, and does not pass the line on to the earlier
// handler.
void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_lines.append(message);
}

} // namespace

// Frame decoding, what the diagnostics show of a frame, the address and the retry schedule:
// everything of the socket client that needs no service.
class TstSocketFrames : public QObject
{
    Q_OBJECT
private slots:
    void decode_data()
    {
        // Any text that is not an object (an array, a scalar, truncated JSON or empty text) must
        // be refused with an error. Objects pass, including the empty one.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("object") << u"{\"type\":\"typing\",\"sender_id\":7}"_s << true;
        QTest::newRow("empty object") << u"{}"_s << true;
        QTest::newRow("array") << u"[{\"type\":\"typing\"}]"_s << false;
        QTest::newRow("number") << u"42"_s << false;
        QTest::newRow("string") << u"\"set_online\""_s << false;
        QTest::newRow("broken") << u"{\"type\":"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void decode()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QString error;
        const std::optional<QJsonObject> frame = SocketFrame::decode(text, &error);
        QCOMPARE(frame.has_value(), accepted);
        // The error out-parameter stays empty exactly when a frame is returned.
        QCOMPARE(error.isEmpty(), accepted);
    }

    void decodeKeepsTheObject()
    {
        const auto frame = SocketFrame::decode(u"{\"type\":\"message_read\",\"message_id\":12}"_s);
        QVERIFY(frame);
        QCOMPARE(frame->value(u"type"_s).toString(), u"message_read"_s);
        // toInteger reads the JSON number back as the integer 12.
        QCOMPARE(frame->value(u"message_id"_s).toInteger(), 12);
    }

    void logFormShowsOnlyTypeAndIds()
    {
        // The frame mixes ids with ciphertext, a wrapped key, a quoted reply and a nested object
        // holding text. None of that text, and not the encrypted_key name either, may reach the
        // log line.
        const QJsonObject frame{{u"type"_s, u"private_message"_s},
                                {u"receiver_id"_s, 5},
                                {u"temp_id"_s, 1765800000000.0},
                                {u"file_id"_s, u"f-1"_s},
                                {u"message"_s, u"CIPHERTEXT"_s},
                                {u"encrypted_key"_s, u"WRAPPEDKEY"_s},
                                {u"reply_to_text"_s, u"QUOTE"_s},
                                {u"nested"_s, QJsonObject{{u"id"_s, 3}, {u"text"_s, u"INNER"_s}}}};
        const QString line = SocketFrame::logForm(frame);
        QVERIFY(line.contains(u"\"type\":\"private_message\""_s));
        QVERIFY(line.contains(u"\"receiver_id\":5"_s));
        QVERIFY(line.contains(u"\"file_id\":\"f-1\""_s));
        // Only the presence of temp_id is required, not how its large number is printed.
        QVERIFY(line.contains(u"temp_id"_s));
        for (const QString &secret : {u"CIPHERTEXT"_s, u"WRAPPEDKEY"_s, u"encrypted_key"_s, u"QUOTE"_s, u"INNER"_s})
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }

    // A text where an id belongs is shown only when it looks like an id.
    void logFormHidesTextInIds()
    {
        const QJsonObject frame{{u"type"_s, u"message_read"_s},
                                {u"message_id"_s, u"мой пароль 1234"_s},
                                {u"file_id"_s, u"f-2"_s}};
        const QString line = SocketFrame::logForm(frame);
        QVERIFY2(!line.contains(u"пароль"_s), qPrintable(line));
        // A text in message_id is replaced by a placeholder that gives only its length: "мой
        // пароль 1234" is 3 + 1 + 6 + 1 + 4 = 15 characters.
        QVERIFY(line.contains(u"\"message_id\":\"(текст, 15 симв.)\""_s));
        QVERIFY(line.contains(u"\"file_id\":\"f-2\""_s));
    }

    // What a frame of each type needs to be of use; what it lacks is named.
    void problemOf_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("problem"); // empty: well formed
        // Fields shared by the private message rows. Each row closes the object with its own
        // receiver and time fields.
        const QString message = u"\"type\":\"private_message\",\"id\":5,\"sender_id\":7,\"content\":\"QUJD\","_s;
        QTest::newRow("message") << u"{"_s + message + u"\"receiver_id\":2,\"timestamp\":\"2026-03-01T09:00:00\"}"_s
                                 << QString();
        // The receiver may come as recipient_id and as a numeric string, and the frame is still
        // well formed.
        QTest::newRow("message to recipient_id")
            << u"{"_s + message + u"\"recipient_id\":\"2\",\"timestamp\":\"2026-03-01T09:00:00\"}"_s << QString();
        QTest::newRow("message without its time")
            << u"{"_s + message + u"\"receiver_id\":2}"_s << u"нет поля \"timestamp\" (время)"_s;
        QTest::newRow("message time no time")
            << u"{"_s + message + u"\"receiver_id\":2,\"timestamp\":\"вчера\"}"_s
            << u"негодное поле \"timestamp\" (время)"_s;
        QTest::newRow("read mark") << u"{\"type\":\"message_read\",\"message_id\":12}"_s << QString();
        // 1e30 is a valid JSON number but outside any integer range, so message_id is refused,
        // just as a text or an array is.
        QTest::newRow("read mark of a huge id")
            << u"{\"type\":\"message_read\",\"message_id\":1e30}"_s << u"негодное поле \"message_id\" (целое число)"_s;
        QTest::newRow("read mark of a text id")
            << u"{\"type\":\"message_read\",\"message_id\":\"abc\"}"_s
            << u"негодное поле \"message_id\" (целое число)"_s;
        QTest::newRow("read mark of an id in an array")
            << u"{\"type\":\"message_read\",\"message_id\":[12]}"_s << u"негодное поле \"message_id\" (целое число)"_s;
        QTest::newRow("delivery by temporary id")
            << u"{\"type\":\"message_delivered\",\"temp_id\":1765800000000,\"server_id\":4}"_s << QString();
        QTest::newRow("delivery without its server id")
            << u"{\"type\":\"message_delivered\",\"temp_id\":1765800000000}"_s << u"нет поля \"server_id\" (целое число)"_s;
        // A number where the time text belongs is reported as an invalid timestamp, not a missing
        // one.
        QTest::newRow("confirmation with a time not text")
            << u"{\"type\":\"message_sent\",\"receiver_id\":2,\"server_id\":4,\"timestamp\":20260301}"_s
            << u"негодное поле \"timestamp\" (время)"_s;
        QTest::newRow("edit without content")
            << u"{\"type\":\"message_edited\",\"message_id\":3,\"sender_id\":7}"_s << u"нет поля \"content\" (строка)"_s;
        QTest::newRow("presence") << u"{\"type\":\"user_online\",\"user_id\":7}"_s << QString();
        // For this type call_id must be a string, so a number is reported as invalid.
        QTest::newRow("call without its id") << u"{\"type\":\"call_created\",\"call_id\":7}"_s
                                             << u"негодное поле \"call_id\" (строка)"_s;
        QTest::newRow("session ended") << u"{\"type\":\"session_terminated\"}"_s << QString();
        // A name that only extends a known type is still unknown. A non-string type counts as no
        // type, the same as a missing one.
        QTest::newRow("unknown type") << u"{\"type\":\"private_message_v2\",\"id\":1}"_s << u"неизвестный тип"_s;
        QTest::newRow("type not text") << u"{\"type\":5}"_s << u"нет типа"_s;
        QTest::newRow("no type") << u"{\"message_id\":5}"_s << u"нет типа"_s;
    }

    void problemOf()
    {
        QFETCH(QString, json);
        QFETCH(QString, problem);
        // Every row is a valid JSON object, so decode must succeed before problemOf is asked. An
        // empty expected problem means the frame has none.
        const std::optional<QJsonObject> frame = SocketFrame::decode(json);
        QVERIFY(frame);
        QCOMPARE(FrameReader::problemOf(*frame).value_or(QString()), problem);
    }

    void retryScheduleDoublesFromOneSecond()
    {
        // delays is a field of the shared singleton, which the sending test changes and then
        // resets.
        SocketService &socket = SocketService::instance();
        QCOMPARE(socket.delays.retryBaseDelay, 1000ms);
        // The delay doubles per retry from the 1000 ms base: retryCnt 0 waits 1 s, 1 waits 2 s, up
        // to 16 s.
        const std::chrono::milliseconds expected[] = {1s, 2s, 4s, 8s, 16s};
        for (int retryCnt = 0; retryCnt < SocketService::maxRetries; ++retryCnt)
            QCOMPARE(socket.retryDelay(retryCnt), expected[retryCnt]);
    }

    void defaultDelays()
    {
        // A default-constructed Delays holds the normal timeouts. The sending test restores them
        // by assigning {}.
        const SocketService::Delays delays;
        QCOMPARE(delays.connectTimeout, 10s);
        QCOMPARE(delays.watchdogInterval, 15s);
        QCOMPARE(delays.reconnectDelay, 5s);
    }

    // No channel ever: the first attempt and five retries, then the frame is dropped.
    void frameWithoutChannelIsTriedSixTimes()
    {
        SocketService &socket = SocketService::instance();
        // A 5 ms base shortens the schedule to 5, 10, 20, 40 and 80 ms, so every retry fits well
        // within the wait.
        socket.delays.retryBaseDelay = 5ms;
        s_lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        const bool sent = socket.sendMessage(
            {{u"type"_s, u"edit_message"_s}, {u"message_id"_s, 9}, {u"message"_s, u"CIPHERTEXT"_s}});
        // With no connection the first attempt fails and returns false. Later retries run on
        // timers, and each logs one line.
        QVERIFY(!sent);
        QTRY_COMPARE_WITH_TIMEOUT(s_lines.size(), 6, 10000);
        QTest::qWait(400); // well past the last retry's 80 ms: nothing more comes
        qInstallMessageHandler(previous);
        // Restores the default delays so the singleton does not carry 5 ms into other tests.
        socket.delays = {};

        QCOMPARE(s_lines.size(), 6);
        for (int i = 0; i < 6; ++i) {
            QVERIFY(s_lines[i].startsWith(u"❌ ОШИБКА: WebSocket не подключен. Сообщение не отправлено: "_s));
            // Each line ends with its attempt number i + 1 over 5 and shows message_id, never the
            // ciphertext.
            QVERIFY(s_lines[i].endsWith(u". Попытка %1/5"_s.arg(i + 1)));
            QVERIFY(s_lines[i].contains(u"\"message_id\":9"_s));
            QVERIFY(!s_lines[i].contains(u"CIPHERTEXT"_s));
        }
    }

    // A plain QCoreApplication has no application state: the instance is made without it.
    void instanceWithoutGuiApplication()
    {
        // QTEST_GUILESS_MAIN creates a plain QCoreApplication. Here instance() must still be
        // created, and the same object returned on each call.
        QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
        QCOMPARE(&SocketService::instance(), &SocketService::instance());
    }
};

QTEST_GUILESS_MAIN(TstSocketFrames)
#include "tst_socket_frames.moc"

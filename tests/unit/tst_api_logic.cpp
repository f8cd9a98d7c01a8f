/*
 * Unit tests for the helpers the API layer relies on: reading a JWT's expiry and deciding when to
 * refresh it, taking a file name from a Content-Disposition header, percent-encoding a URL path
 * segment, deriving the service and socket URLs, writing JSON objects with their key order kept,
 * and streaming a multipart body. Most checks are data-driven: a _data slot lists named rows and
 * the slot of the same name fetches one row and compares. The multipart tests feed a MultipartBody
 * from a PushSource that the test fills by push and end calls, so the body's reads can be checked
 * between pushes.
 */
#include "core/app_error.h"
#include "core/ordered_json.h"
#include "core/service_url.h"
#include "domain/services/api_support.h"
#include "domain/services/multipart_body.h"
#include "push_source.h"
#include "test_jwt.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The boundary is whatever follows the nine characters of "boundary=" in the body's content type;
// the test reads it back because it needs the exact bytes to build the expected body.
QByteArray boundaryOf(const MultipartBody &body)
{
    return body.contentType().mid(body.contentType().indexOf("boundary=") + 9);
}

} // namespace

class TstApiLogic : public QObject
{
    Q_OBJECT
private slots:
    void tokenExpiryFromPayload()
    {
        // The payload carries exp as a number of seconds, and the same instant must come back as a
        // UTC QDateTime.
        const QString token = testJwt({{u"exp"_s, 1700000000}});
        QCOMPARE(ApiSupport::tokenExpiry(token), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    }

    // Every row must fail with the message "Invalid token": a wrong count of dot-separated parts,
    // a payload that is not base64url, not JSON, or not an object, a payload without a numeric
    // exp, or an exp of ±1e300 seconds, which no QDateTime can hold.
    void malformedTokenThrows_data()
    {
        QTest::addColumn<QString>("token");
        const QByteArray head = "eyJhbGciOiJIUzI1NiJ9";
        // Encodes a payload the way JWT segments are written, base64url without trailing '=', so
        // each row is broken only in the way its name says.
        const auto part = [](const QByteArray &json) {
            return QString::fromLatin1(
                json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        QTest::newRow("empty") << QString();
        QTest::newRow("two parts") << QString::fromLatin1(head) + u'.' + part("{\"exp\":1}");
        // A valid three-part token with a fourth segment appended.
        QTest::newRow("four parts") << testJwt({{u"exp"_s, 1}}) + u".x"_s;
        QTest::newRow("payload not base64") << QString::fromLatin1(head) + u".***.sig"_s;
        QTest::newRow("payload not json") << QString::fromLatin1(head) + u'.' + part("not json") + u".sig"_s;
        QTest::newRow("payload a list") << QString::fromLatin1(head) + u'.' + part("[1]") + u".sig"_s;
        QTest::newRow("no exp") << testJwt({{u"sub"_s, u"x"_s}});
        QTest::newRow("exp as text") << testJwt({{u"exp"_s, u"1700000000"_s}});
        QTest::newRow("exp past any time") << testJwt({{u"exp"_s, 1e300}});
        QTest::newRow("exp before any time") << testJwt({{u"exp"_s, -1e300}});
    }

    void malformedTokenThrows()
    {
        QFETCH(QString, token);
        try {
            // force is true, yet every row still throws: the token is parsed even when a refresh
            // is forced.
            ApiSupport::tokenNeedsRefresh(token, QDateTime::currentDateTimeUtc(), true);
            QFAIL("no error");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), u"Invalid token"_s);
        }
    }

    // The limit sits between 120 and 119 seconds: 120 s left needs no refresh, 119 s does, an
    // expired token does, and force refreshes even a token with an hour left.
    void refreshRule_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("refresh");
        QTest::newRow("an hour left") << qint64(3600) << false << false;
        QTest::newRow("120 s left") << qint64(120) << false << false;
        QTest::newRow("119 s left") << qint64(119) << false << true;
        QTest::newRow("expired") << qint64(-5) << false << true;
        QTest::newRow("forced") << qint64(3600) << true << true;
    }

    void refreshRule()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(bool, force);
        QFETCH(bool, refresh);
        // One fixed instant serves both building the token and checking it, so secondsLeft is
        // exact and no clock tick changes the outcome.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        QCOMPARE(ApiSupport::tokenNeedsRefresh(testJwtExpiringIn(secondsLeft, now), now, force), refresh);
        // Half a second later 119.5 s remain: under the limit.
        if (secondsLeft == 120)
            QVERIFY(ApiSupport::tokenNeedsRefresh(testJwtExpiringIn(120, now), now.addMSecs(500), false));
    }

    // Only the filename* form with the UTF-8'' prefix is read, matched case-sensitively; it wins
    // over a plain filename=, and its value is percent-decoded, so b%20c.txt becomes "b c.txt".
    // The value runs to the end of the header, so "; size=3" stays in the name. With no usable
    // value, or with an empty one, the name falls back to media.enc.
    void contentDispositionName_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << QByteArray() << u"media.enc"_s;
        QTest::newRow("cyrillic") << QByteArray(
                                         "attachment; filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf")
                                  << u"отчёт.pdf"_s;
        QTest::newRow("plain filename only")
            << QByteArray("attachment; filename=\"report.pdf\"") << u"media.enc"_s;
        QTest::newRow("both") << QByteArray("attachment; filename=\"a.txt\"; filename*=UTF-8''b%20c.txt")
                              << u"b c.txt"_s;
        QTest::newRow("rest of header kept")
            << QByteArray("attachment; filename*=UTF-8''a.txt; size=3") << u"a.txt; size=3"_s;
        QTest::newRow("case-sensitive") << QByteArray("attachment; FILENAME*=utf-8''a.txt") << u"media.enc"_s;
        QTest::newRow("empty value") << QByteArray("attachment; filename*=UTF-8''") << u"media.enc"_s;
    }

    void contentDispositionName()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, name);
        QCOMPARE(ApiSupport::fileNameFromContentDisposition(header), name);
    }

    // The rows show which characters stay as they are (letters, digits, underscore, an inner dot)
    // and which become percent-encoded UTF-8 bytes: slash, ?, #, %, blank, backslash and non-ASCII
    // letters. For example, "50% off" gives 50%25%20off, since % is 0x25 and blank is 0x20.
    void pathSegment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("segment");
        QTest::newRow("plain") << u"alice_01"_s << QByteArray("alice_01");
        QTest::newRow("dot inside") << u"a.b"_s << QByteArray("a.b");
        QTest::newRow("traversal") << u"../admin/users"_s << QByteArray("..%2Fadmin%2Fusers");
        QTest::newRow("query and fragment") << u"a?b#c"_s << QByteArray("a%3Fb%23c");
        QTest::newRow("percent and blank") << u"50% off"_s << QByteArray("50%25%20off");
        QTest::newRow("cyrillic") << u"иван"_s << QByteArray("%D0%B8%D0%B2%D0%B0%D0%BD");
        QTest::newRow("backslash") << u"a\\b"_s << QByteArray("a%5Cb");
    }

    void pathSegment()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, segment);
        QCOMPARE(ApiSupport::pathSegment(value), segment);
        // Read strictly, the address keeps the segment as encoded.
        const QByteArray address = "https://127.0.0.1:1/users/by-username/" + segment;
        QCOMPARE(QUrl::fromEncoded(address, QUrl::StrictMode).toEncoded(), address);
    }

    // A lone "." or ".." is made only of kept characters, but URL resolution reads them as path
    // navigation, so pathSegment throws AppError for them.
    void dotSegmentsAreRefused()
    {
        QVERIFY_THROWS_EXCEPTION(AppError, ApiSupport::pathSegment(u".."_s));
        QVERIFY_THROWS_EXCEPTION(AppError, ApiSupport::pathSegment(u"."_s));
    }

    // https maps to wss and http to ws, while host, IPv6 brackets, port and path are kept as
    // given.
    void socketUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("socket");
        QTest::newRow("https") << u"https://127.0.0.1:8443"_s << u"wss://127.0.0.1:8443"_s;
        QTest::newRow("http") << u"http://[::1]:8080/api"_s << u"ws://[::1]:8080/api"_s;
    }

    void socketUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, socket);
        QCOMPARE(ServiceUrl::socketUrlFor(base), socket);
    }

    // The ZV_SERVICE_URL macro given at build time is the default, and an environment variable of
    // the same name replaces it. The change between two calls is seen, so baseUrl reads the
    // environment on each call, and socketUrl follows it. The variable is unset at the end so that
    // later tests see the default.
    void environmentOverridesBuildSetting()
    {
        qunsetenv("ZV_SERVICE_URL");
        QCOMPARE(ServiceUrl::baseUrl(), QStringLiteral(ZV_SERVICE_URL));
        qputenv("ZV_SERVICE_URL", "http://127.0.0.1:5000");
        QCOMPARE(ServiceUrl::baseUrl(), u"http://127.0.0.1:5000"_s);
        QCOMPARE(ServiceUrl::socketUrl(), u"ws://127.0.0.1:5000"_s);
        qunsetenv("ZV_SERVICE_URL");
    }

    // Keys come out in the order given, not in the sorted order a QJsonObject would use. The inner
    // quote is escaped, non-ASCII text stays raw UTF-8, and null, true and 5 are written as JSON
    // literals.
    void orderedJsonKeepsOrder()
    {
        const QByteArray json = OrderedJson::object({{"username"_L1, u"a\"b"_s},
                                                     {"first_name"_L1, u"Ёж"_s},
                                                     {"phone"_L1, QJsonValue::Null},
                                                     {"show_email"_L1, true},
                                                     {"about"_L1, 5}});
        QCOMPARE(json, QByteArray("{\"username\":\"a\\\"b\",\"first_name\":\"Ёж\",\"phone\":null,\"show_"
                                  "email\":true,\"about\":5}"));
    }

    // The file part's length is announced as 6, so totalSize is known before any data arrives. In
    // the filename, the quote, CR and LF become %22, %0D and %0A while the Cyrillic letters stay
    // UTF-8, so the header line cannot be broken. Parts appear in the order they were added, and
    // the body ends with the closing boundary "--".
    void multipartStreamsSequentialSource()
    {
        PushSource source;
        MultipartBody body;
        body.addFile("file"_L1, u"отчёт \"1\"\r\n.enc"_s, &source, 6);
        body.addField("purpose"_L1, u"image"_s);
        QVERIFY(body.open());
        const QByteArray b = boundaryOf(body);
        const QByteArray expected =
            "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            u"отчёт %221%22%0D%0A.enc"_s.toUtf8() +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\nabcdef\r\n--" + b +
            "\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nimage\r\n--" + b + "--\r\n";
        // totalSize must equal the headers plus the announced file length, exactly the length of
        // the expected bytes.
        QCOMPARE(body.totalSize(), qint64(expected.size()));

        QSignalSpy ready(&body, &QIODevice::readyRead);
        QByteArray out = body.readAll(); // the headers, then it waits for the source
        QVERIFY(!body.atEnd());
        source.push("abc");
        // A push of new data makes the body emit readyRead, so a reader that stopped at the gap
        // knows to read again.
        QCOMPARE(ready.count(), 1);
        out += body.readAll();
        QVERIFY(!body.atEnd());
        source.push("defEXTRA"); // more than announced: only the announced length is sent
        out += body.readAll();
        QCOMPARE(out, expected);
        // atEnd turns true only once the announced bytes and the closing boundary have all been
        // read.
        QVERIFY(body.atEnd());
    }

    // Ten bytes are announced but only three arrive before the source ends. The read then returns
    // -1 rather than a short body, and atEnd stays false, so the body is never taken as complete.
    void multipartFailsWhenSourceEndsEarly()
    {
        PushSource source;
        MultipartBody body;
        body.addFile("file"_L1, u"a"_s, &source, 10);
        QVERIFY(body.open());
        body.readAll();
        source.push("abc");
        body.readAll();
        source.end();
        char buffer[16];
        QCOMPARE(body.read(buffer, sizeof buffer), qint64(-1));
        QVERIFY(!body.atEnd());
    }
};

QTEST_GUILESS_MAIN(TstApiLogic)
#include "tst_api_logic.moc"

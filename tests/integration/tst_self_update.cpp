/*
 * Integration tests for SelfUpdate against a local service run by ServiceHarness, with
 * FakePlatform recording program starts and exits instead of performing them. Before each test,
 * init makes a fresh FakePlatform, clears the harness's request records and faults, and sets the
 * service's latest version to the running one so nothing is offered by default. checked() then
 * builds a SelfUpdate wired to that platform and the publisher's fingerprint and awaits its check.
 * Tests press the button, wait through downloadToTheEnd or QTRY, and assert on recorded launches
 * and quits, on the object's properties and on log lines that collect gathers into s_log. cleanup
 * deletes each launched program's folder and drops the SelfUpdate.
 */
#include "service_harness.h"
#include "task_errors.h"

#include "domain/services/update_client.h"
#include "platform/app_version.h"
#include "platform/update_platform.h"
#include "presentation/screens/self_update.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace Qt::StringLiterals;

namespace {

// Every message logged since the last init. It has to be a global because a Qt message handler is
// a plain function with no object to hold state.
QStringList s_log;
// The handler that was in place before initTestCase installed collect. Messages are still passed
// on to it, so normal test output is kept.
QtMessageHandler s_previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_log.append(message);
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// Matches a substring anywhere in any logged line, so a phrase from the middle of a message is
// enough. For example, "404" matches the line "Сервер вернул статус 404". It returns false when
// nothing has been logged since init.
bool logged(const QString &part)
{
    return std::any_of(s_log.cbegin(), s_log.cend(), [&](const QString &line) { return line.contains(part); });
}

// Starts nothing unless told to, and never ends the test program.
class FakePlatform : public UpdatePlatform
{
public:
    // A snapshot taken at the moment of the launch, since cleanup later deletes the program's
    // folder. The test reads content and permissions from here, not from disk.
    struct Launch
    {
        QString program;
        QStringList arguments;
        QFileDevice::Permissions permissions;
        QFileDevice::Permissions folderPermissions;
        QByteArray content;
    };
    QList<Launch> launches;
    QList<int> quits;
    bool really = false;

    bool launch(const QString &program, const QStringList &arguments) override
    {
        // The open result is not checked. If the program cannot be read, readAll yields an empty
        // array and content stays empty.
        QFile file(program);
        file.open(QIODevice::ReadOnly);
        launches.append({program, arguments, QFile::permissions(program),
                         QFile::permissions(QFileInfo(program).absolutePath()), file.readAll()});
        // With really left false nothing is started and success is reported. Only
        // installerReallyRuns sets really, so the base implementation runs the program.
        return really ? UpdatePlatform::launch(program, arguments) : true;
    }
    // Records the exit code instead of ending the test program. Tests compare quits with {0} to
    // see that a launch finished the attempt.
    void quit(int exitCode) override { quits.append(exitCode); }
};

// An installer large enough to arrive in many pieces, with a marker in its middle.
QByteArray installer(int size = 256 * 1024)
{
    // The shell header makes the default installer a script that exits 0 if it is really started.
    QByteArray bytes = "#!/bin/sh\nexit 0\n";
    // With the default size, 131072 filler bytes sit on each side of the 21-byte marker, after the
    // 17-byte header: 262182 bytes in all. badInstallers alters this marker to corrupt the signed
    // file.
    bytes += QByteArray(size / 2, '#') + "MIDDLE-OF-THE-PROGRAM" + QByteArray(size / 2, '#');
    return bytes;
}

// Asks the service to send a download in pieces of chunk bytes spaced intervalMs apart. With the
// defaults, the 262182-byte default installer goes out in 17 pieces, the last one 38 bytes.
devservice::DownloadOptions throttled(qint64 chunk = 16 * 1024, int intervalMs = 10)
{
    devservice::DownloadOptions options;
    options.chunkBytes = chunk;
    options.chunkIntervalMs = intervalMs;
    return options;
}

} // namespace

// Self-update against the local service: the version check, the size probe, the download with its
// progress and cancel, the installer's signature checked by OpenSSL and the start.
class TstSelfUpdate : public QObject
{
    Q_OBJECT

    ServiceHarness m_harness;
    // Replaced on every call to checked() and reset in cleanup.
    std::unique_ptr<SelfUpdate> m_update;
    // Replaced in init for each test. It is shared because SelfUpdate keeps its own pointer to it
    // in its platform field.
    std::shared_ptr<FakePlatform> m_platform;

    // The running service's live settings, read again on each later request, so a test changes its
    // answers by assigning here.
    devservice::DevServiceSettings &settings() { return m_harness.service().settings(); }

    // A state that checked the service's offer.
    SelfUpdate &checked()
    {
        m_update = std::make_unique<SelfUpdate>();
        // The platform and fingerprint must be set before the check, because the check and every
        // later press use them.
        m_update->platform = m_platform;
        m_update->publisherFingerprint = m_harness.updatePublisher().fingerprint();
        // Blocks until the version check and any size probe are done, so callers can read the
        // offer and title at once.
        awaitTask(m_update->checkAppUpdate());
        return *m_update;
    }

    // Presses the button and waits for the attempt to start the installer or to end without.
    void downloadToTheEnd(SelfUpdate &update)
    {
        // The spy exists before the press, so an attemptEnded emitted from inside pressButton is
        // still counted.
        QSignalSpy ended(&update, &SelfUpdate::attemptEnded);
        update.pressButton();
        // A failed attempt emits attemptEnded, while a successful one ends with a recorded quit.
        // The wait returns on either and fails the test after 20 seconds.
        QVERIFY(QTest::qWaitFor([&] { return !ended.isEmpty() || !m_platform->quits.isEmpty(); }, 20000));
    }

    void removeKeptFolders()
    {
        // Only launched programs have their folders here. A failed attempt's folder is expected to
        // be gone already, as badInstallers checks.
        for (const auto &launch : std::as_const(m_platform->launches))
            QDir(QFileInfo(launch.program).absolutePath()).removeRecursively();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        // The previous handler is kept so that collect can forward to it.
        s_previousHandler = qInstallMessageHandler(collect);
        // The publisher writes the version where the client reads it.
        QCOMPARE(QByteArray(devservice::UpdatePublisher::versionAttribute), QByteArray(UpdatePlatform::versionAttribute));
    }

    void init()
    {
        m_platform = std::make_shared<FakePlatform>();
        m_harness.clearRecords();
        m_harness.service().clearFaults();
        // The service's answers to the check start out as no newer version and no download
        // addresses.
        settings().latestVersion = UpdatePlatform::runningVersion();
        settings().downloadUrl.clear();
        settings().apkUrl.clear();
        settings().apkZipUrl.clear();
        // Drops any canned check answer left by badAnswers or noAddress.
        settings().checkUpdateBody.reset();
        s_log.clear();
    }

    void cleanup()
    {
        removeKeptFolders();
        m_update.reset();
    }

    // A trailing ".0" counts as equal, so it is no offer. A trailing blank or a suffix makes the
    // version unreadable, which is also no offer.
    void versionCheck_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("offered");
        const QString running = UpdatePlatform::runningVersion();
        QTest::newRow("newer: a higher number") << u"99.0.0"_s << true;
        QTest::newRow("newer: one part more") << running + u".1"_s << true;
        QTest::newRow("equal: the running version") << running << false;
        QTest::newRow("equal: a zero part more") << running + u".0"_s << false;
        QTest::newRow("older: a lower number") << u"0.0.1"_s << false;
        QTest::newRow("junk: the same with a blank") << running + u" "_s << false;
        QTest::newRow("junk: a suffix") << u"99.0.0-beta"_s << false;
        QTest::newRow("junk: empty") << u""_s << false;
    }

    // Only a newer version is an offer. The check names this platform and sends no token.
    void versionCheck()
    {
        QFETCH(QString, latest);
        QFETCH(bool, offered);
        settings().latestVersion = latest;
        SelfUpdate &update = checked();
        QCOMPARE(update.isUpdateAvailable(), offered);
        // The records were cleared in init, so exactly one check request means the object asked
        // once.
        const auto check = m_harness.requests(u"GET"_s, u"/check-update"_s);
        QCOMPARE(check.size(), 1);
        QCOMPARE(check[0].query.queryItemValue(u"platform"_s), u"linux"_s);
        QVERIFY(check[0].header("Authorization").isEmpty());
        QVERIFY(logged(u"Проверка обновлений..."_s));
    }

    // Versions compare as numbers, part by part; anything but digits and single dots is none.
    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<std::optional<int>>("order");
        QTest::newRow("ten above nine") << u"1.10"_s << u"1.9"_s << std::optional<int>(1);
        QTest::newRow("shorter below") << u"1.2"_s << u"1.2.1"_s << std::optional<int>(-1);
        QTest::newRow("trailing zeros equal") << u"1.2.0.0"_s << u"1.2"_s << std::optional<int>(0);
        QTest::newRow("leading zeros equal") << u"01.002"_s << u"1.2"_s << std::optional<int>(0);
        // The right part is the largest unsigned 64-bit value and the left part has one more
        // digit, so the comparison must not rely on a 64-bit conversion.
        QTest::newRow("beyond 64 bits") << u"1.184467440737095516160"_s << u"1.18446744073709551615"_s
                                        << std::optional<int>(1);
        QTest::newRow("older") << u"0.9.9"_s << u"1.0"_s << std::optional<int>(-1);
        // An empty std::optional means the pair cannot be ordered.
        QTest::newRow("empty part") << u"1..2"_s << u"1.2"_s << std::optional<int>();
        QTest::newRow("a letter") << u"1.2a"_s << u"1.2"_s << std::optional<int>();
        QTest::newRow("a sign") << u"+1.2"_s << u"1.2"_s << std::optional<int>();
        QTest::newRow("empty") << u""_s << u"1.2"_s << std::optional<int>();
        QTest::newRow("junk on the right") << u"1.2"_s << u"v1.2"_s << std::optional<int>();
    }
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(std::optional<int>, order);
        QCOMPARE(AppVersion::compare(a, b), order);
        // Swapping the arguments must negate the result. Rows that cannot be ordered are checked
        // in one direction only.
        if (order)
            QCOMPARE(AppVersion::compare(b, a), std::optional<int>(-*order));
    }

    void badAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // For status 500 the test expects no diagnostic line, unlike unreadable bodies and a
        // refused connection.
        QTest::addColumn<bool>("diagnosed");
        QTest::newRow("not JSON") << QByteArray("<html>nope</html>") << 200 << true;
        QTest::newRow("a JSON list") << QByteArray("[1, 2]") << 200 << true;
        QTest::newRow("number version") << QByteArray("{\"latest_version\": 2}") << 200 << true;
        QTest::newRow("no version") << QByteArray("{\"download_url\": \"https://127.0.0.1:9/x\"}") << 200 << true;
        QTest::newRow("refused") << QByteArray() << 0 << true;
        QTest::newRow("status 500") << QByteArray() << 500 << false;
    }

    // A check that cannot be read only writes its diagnostic line; no banner ever shows.
    void badAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, diagnosed);
        // The status picks the fault. 200 serves the canned body, 0 refuses the connection, and
        // any other value fails the next check with that status.
        if (status == 200)
            settings().checkUpdateBody = body;
        else if (status == 0)
            m_harness.setRefuseConnections(true);
        else
            m_harness.failNext(u"/check-update"_s, status);
        SelfUpdate &update = checked();
        // The refusal is lifted right after the check, so it does not reach later tests.
        m_harness.setRefuseConnections(false);
        QVERIFY(!update.isUpdateAvailable());
        QCOMPARE(logged(u"Ошибка проверки обновлений: "_s), diagnosed);
    }

    // Titles are the byte counts in KB to one decimal: 2048 gives 2.0, 1234 gives 1.2 (1234 / 1024
    // ≈ 1.205), and 3072 gives 3.0.
    void sizes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("title");
        QTest::newRow("measured") << u"measured"_s << u"Доступно новое обновление: 2.0 KB"_s;
        QTest::newRow("HEAD without length") << u"no length"_s << u"Доступно новое обновление!"_s;
        QTest::newRow("length not a number") << u"text length"_s << u"Доступно новое обновление!"_s;
        QTest::newRow("HEAD refused with 404") << u"404"_s << u"Доступно новое обновление!"_s;
        QTest::newRow("zip of 0 bytes") << u"empty zip"_s << u"Доступно новое обновление: 2.0 KB"_s;
        QTest::newRow("zip measured first") << u"zip"_s << u"Доступно новое обновление: 1.2 KB"_s;
        QTest::newRow("apk_url without download_url") << u"apk"_s << u"Доступно новое обновление: 3.0 KB"_s;
        QTest::newRow("another scheme") << u"file"_s << u"Доступно новое обновление!"_s;
    }

    // The size shown: the zip's when it measures 1 or more, else the installer's; 0 without one.
    void sizes()
    {
        QFETCH(QString, setup);
        QFETCH(QString, title);
        devservice::DevService &service = m_harness.service();
        const QByteArray twoKb(2048, 'a');
        devservice::DownloadOptions options;
        if (setup == u"no length")
            options.headContentLength = false;
        if (setup == u"text length")
            options.headLengthText = "two thousand";
        // A version far above the running one, so every row gets an offer and only the title
        // varies.
        settings().latestVersion = u"9.9.9"_s;
        settings().downloadUrl = service.publishDownload(u"sized"_s, twoKb, options).toString();
        // The 404 hits the installer's address, so the size probe fails and the title carries no
        // size.
        if (setup == u"404")
            m_harness.failNext(u"/devservice/downloads/sized"_s, 404);
        // The zip measures 0 bytes, so the title falls back to the installer's 2048 bytes.
        if (setup == u"empty zip")
            settings().apkZipUrl = service.publishDownload(u"empty.zip"_s, QByteArray()).toString();
        if (setup == u"zip")
            settings().apkZipUrl = service.publishDownload(u"small.zip"_s, QByteArray(1234, 'z')).toString();
        if (setup == u"apk") {
            settings().apkUrl = service.publishDownload(u"apk"_s, QByteArray(3072, 'p')).toString();
            // Only apk_url is left, and the row checks that updateUrl then points to it.
            settings().downloadUrl.clear();
        }
        if (setup == u"file")
            settings().downloadUrl = u"file:///etc/hosts"_s;

        SelfUpdate &update = checked();
        QVERIFY(update.isUpdateAvailable());
        QCOMPARE(update.title(), title);
        QCOMPARE(update.buttonText(), u"Обновить"_s);
        if (setup == u"apk")
            QCOMPARE(update.updateUrl(), std::optional(settings().apkUrl));
        if (setup == u"file")
            QVERIFY(m_harness.requests(u"HEAD"_s, u"*"_s).isEmpty());
    }

    // A verified installer starts from its private folder with exactly the two arguments, then the
    // program ends with 0.
    void goodInstallerStarts()
    {
        const QByteArray program = installer();
        // Sent in 64 KiB pieces with no pause, so the download is quick.
        m_harness.publishUpdate(u"9.9.9"_s, program, throttled(64 * 1024, 0));
        SelfUpdate &update = checked();
        // Formatted before the download so it can be compared with bytesText afterwards. The
        // signed file is larger than the bare program.
        const QString signedSize = SelfUpdate::formatBytes(update.updateSize());
        QVERIFY(update.updateSize() > program.size());
        downloadToTheEnd(update);
        QCOMPARE(m_platform->quits, QList<int>{0});
        QCOMPARE(m_platform->launches.size(), 1);
        const FakePlatform::Launch &launch = m_platform->launches[0];
        QCOMPARE(launch.arguments, (QStringList{u"/update"_s, u"/VERYSILENT"_s}));
        QCOMPARE(launch.content, program);
        // The program must carry the owner's read, write and execute bits and nothing for group or
        // others. Qt sets the User flags next to the Owner flags for a file owned by the current
        // user.
        QCOMPARE(launch.permissions, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        // Only group and other bits are checked on the folder: neither may have any access.
        QCOMPARE(launch.folderPermissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                             QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        const QFileInfo where(launch.program);
        QCOMPARE(where.absolutePath(), update.attemptFolder());
        QVERIFY(where.absolutePath().startsWith(QDir::tempPath() + u"/zanthorvale-update-"_s));
        QVERIFY(where.absolutePath() != QDir::tempPath());
        // The last report was the whole file.
        QCOMPARE(update.updateReceivedBytes(), update.updateTotalBytes());
        QCOMPARE(update.bytesText(), signedSize + u" из "_s + signedSize);
    }

    // One test starts a signed script for real: it writes how it was started.
    void installerReallyRuns()
    {
        // Removed with its marker file when the test ends.
        QTemporaryDir out;
        QVERIFY(out.isValid());
        const QString marker = out.filePath(u"ran"_s);
        // printf prints each argument on its own line into the marker file, whose path is
        // single-quoted in the script.
        const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.toUtf8() + "'\n";
        m_harness.publishUpdate(u"9.9.9"_s, script);
        m_platform->really = true;
        SelfUpdate &update = checked();
        downloadToTheEnd(update);
        QCOMPARE(m_platform->quits, QList<int>{0});
        const auto written = [&] {
            QFile ran(marker);
            return ran.open(QIODevice::ReadOnly) ? ran.readAll() : QByteArray();
        };
        // The started program runs on its own, so the marker is polled until it holds both
        // arguments.
        QTRY_COMPARE(written(), QByteArray("/update\n/VERYSILENT\n"));
    }

    void badInstallers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("failure");
        QTest::newRow("a flipped byte") << u"flipped"_s << u"Подпись установщика недействительна"_s;
        // Chopping 200 bytes from the end leaves a file the client does not accept as signed at
        // all, which gives a different message from the flipped byte.
        QTest::newRow("truncated") << u"truncated"_s << u"не является подписанным установщиком"_s;
        QTest::newRow("unsigned") << u"unsigned"_s << u"не является подписанным установщиком"_s;
        QTest::newRow("another signer") << u"other"_s << u"подписан не издателем приложения"_s;
        QTest::newRow("no pin in the build") << u"no pin"_s << u"не задан издатель обновлений"_s;
        QTest::newRow("404") << u"404"_s << u"Сервер вернул статус 404"_s;
        QTest::newRow("another scheme") << u"scheme"_s << u"не http и не https"_s;
        QTest::newRow("signed as equal") << u"equal"_s << u"не новее установленной"_s;
        QTest::newRow("signed as older") << u"older"_s << u"не новее установленной"_s;
        QTest::newRow("signed as junk") << u"junk"_s << u"не новее установленной"_s;
        QTest::newRow("signed without a version") << u"unversioned"_s << u"не называет подписанную версию"_s;
    }

    // An installer that is not the publisher's never starts: the offer comes back and the
    // attempt's folder is gone.
    void badInstallers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, failure);
        const QByteArray program = installer();
        // Kinds that sign a version other than 9.9.9: the running one, an older one, an unreadable
        // one and none. Every other kind is signed as 9.9.9.
        const std::map<QString, QString> signedAs{{u"equal"_s, UpdatePlatform::runningVersion()},
                                                  {u"older"_s, u"0.0.1"_s},
                                                  {u"junk"_s, u"9.9.9 beta"_s},
                                                  {u"unversioned"_s, QString()}};
        const auto version = signedAs.find(kind);
        QByteArray file =
            m_harness.updatePublisher().sign(program, version != signedAs.end() ? version->second : u"9.9.9"_s);
        if (kind == u"flipped") {
            // The marker lies inside the signed file. Its first byte becomes lower case, so the
            // content no longer matches the signature.
            const qsizetype at = file.indexOf("MIDDLE-OF-THE-PROGRAM");
            QVERIFY(at > 0);
            file[at] = 'm';
        } else if (kind == u"truncated") {
            file.chop(200);
        } else if (kind == u"unsigned") {
            file = program;
        } else if (kind == u"other") {
            file = devservice::UpdatePublisher::generate(u"Someone else"_s).sign(program, u"9.9.9"_s);
        }
        const QUrl url = m_harness.publishUpdateFile(u"9.9.9"_s, file);
        // The count of 2 makes more than one request to the installer's path return 404.
        if (kind == u"404")
            m_harness.failNext(url.path(), 404, 2);
        if (kind == u"scheme")
            settings().downloadUrl = u"ftp://127.0.0.1/zanthorvale_setup"_s;
        SelfUpdate &update = checked();
        if (kind == u"no pin")
            update.publisherFingerprint.clear();
        downloadToTheEnd(update);
        QVERIFY(m_platform->launches.isEmpty());
        QVERIFY(m_platform->quits.isEmpty());
        QVERIFY(!update.isDownloadingUpdate());
        QVERIFY(update.isUpdateAvailable());
        QCOMPARE(update.buttonText(), u"Обновить"_s);
        QVERIFY2(logged(u"Ошибка при обновлении: "_s) && logged(failure), qPrintable(s_log.join(u'\n')));
        // Either the attempt never made a folder or it removed the one it made.
        QVERIFY(update.attemptFolder().isEmpty() || !QFileInfo::exists(update.attemptFolder()));
    }

    // The service named no address: the press writes its failure and the offer stays.
    void noAddress()
    {
        // download_url is null and apk_url is a number, so the offer has no usable address.
        settings().checkUpdateBody = R"({"latest_version": "9.9.9", "download_url": null, "apk_url": 5})";
        SelfUpdate &update = checked();
        QVERIFY(update.isUpdateAvailable());
        QVERIFY(!update.updateUrl());
        downloadToTheEnd(update);
        QVERIFY(!update.isDownloadingUpdate());
        QCOMPARE(update.title(), u"Доступно новое обновление!"_s);
        QVERIFY(logged(u"Ошибка при обновлении: "_s));
        QVERIFY(m_platform->launches.isEmpty());
    }

    // A download that announces no total keeps the bar at 0 while the count grows.
    void noTotal()
    {
        // No Content-Length on either the download or the size probe, sent in 8 KiB pieces every
        // 15 ms.
        devservice::DownloadOptions options = throttled(8 * 1024, 15);
        options.contentLength = false;
        options.headContentLength = false;
        m_harness.publishUpdate(u"9.9.9"_s, installer(), options);
        SelfUpdate &update = checked();
        QCOMPARE(update.title(), u"Доступно новое обновление!"_s);
        QSignalSpy ended(&update, &SelfUpdate::attemptEnded);
        update.pressButton();
        // Waits until more than two pieces have arrived, while the download is still in progress.
        QTRY_VERIFY(update.updateReceivedBytes() > 16 * 1024);
        QVERIFY(m_platform->launches.isEmpty());
        QCOMPARE(update.updateProgress(), 0.0);
        QCOMPARE(update.updateTotalBytes(), 0);
        QCOMPARE(update.title(), u"Скачивание 0%"_s);
        QVERIFY2(update.bytesText().endsWith(u" из 0 B"_s), qPrintable(update.bytesText()));
        // The download still finishes and the program quits. On success attemptEnded is never
        // emitted, as the next line checks.
        QTRY_COMPARE_WITH_TIMEOUT(m_platform->quits, QList<int>{0}, 20000);
        QVERIFY(ended.isEmpty());
    }

    // "Отмена" gives the offer back at once; "Обновить" again starts a new download with a new
    // handle, and the cancelled one's late failure leaves it alone.
    void cancelAndRestart()
    {
        m_harness.publishUpdate(u"9.9.9"_s, installer(), throttled(8 * 1024, 10));
        SelfUpdate &update = checked();
        QSignalSpy ended(&update, &SelfUpdate::attemptEnded);
        update.pressButton();
        QCOMPARE(update.buttonText(), u"Отмена"_s);
        QTRY_VERIFY(update.updateProgress() > 0);
        // The handle of the first download is kept so the test can look at its state after the
        // cancel.
        const std::shared_ptr<DownloadCancel> first = update.updateCancel();
        const QString firstFolder = update.attemptFolder();
        QVERIFY(QFileInfo::exists(firstFolder));

        // A press during a download cancels it.
        update.pressButton();
        QVERIFY(!update.isDownloadingUpdate());
        QCOMPARE(update.updateProgress(), 0.0);
        QCOMPARE(update.buttonText(), u"Обновить"_s);
        QVERIFY(update.title().startsWith(u"Доступно новое обновление: "_s));
        QVERIFY(first->isCancelled());
        QCOMPARE(first->reason(), u"Пользователь отменил загрузку"_s);

        // Pressed again before the cancelled download has even ended.
        update.pressButton();
        QVERIFY(update.isDownloadingUpdate());
        QVERIFY(update.updateCancel() != first);
        QVERIFY(!update.updateCancel()->isCancelled());
        // The cancelled download reports its end once, but the second attempt keeps running and
        // keeps its button.
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(logged(u"Ошибка при обновлении: Exception: Пользователь отменил загрузку"_s));
        QVERIFY(update.isDownloadingUpdate());
        QCOMPARE(update.buttonText(), u"Отмена"_s);
        QVERIFY(update.attemptFolder() != firstFolder);
        // The first attempt's folder is deleted once its download has ended.
        QVERIFY(!QFileInfo::exists(firstFolder));

        QTRY_COMPARE_WITH_TIMEOUT(m_platform->quits, QList<int>{0}, 20000);
        QCOMPARE(m_platform->launches.size(), 1);
        // installer() builds the same bytes on every call, so the program that was started came
        // from the second download.
        QCOMPARE(m_platform->launches[0].content, installer());
        QCOMPARE(ended.size(), 1);
    }
};

// Builds a main that runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TstSelfUpdate)
#include "tst_self_update.moc"

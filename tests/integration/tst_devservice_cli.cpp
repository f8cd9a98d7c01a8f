/*
 * Runs the dev service executable as a child process and checks its command-line behaviour from
 * outside. The tests cover its startup output, the CA certificate it writes into the data folder,
 * the publisher fingerprint, the signed demo update and the rejection of a bad port. Each test
 * finds the binary relative to the test's own directory. The tests that keep the service running
 * start it with port 0, read its stdout until the expected line appears, and take the URL from
 * that text. They then talk to it over HTTPS through TestHttp, after adding the written ca.pem to
 * the process-wide default TLS configuration, and terminate and wait for the child before
 * returning.
 */
#include "service_test_client.h"

#include "platform/update_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The executable as the local run starts it: its own port, its CA in the data folder, demo accounts.
class TestDevServiceCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Starts the service with demo data, signs in as a demo user and lists that user's chats,
    // using only what the process printed and wrote.
    void startsWithDemoAccounts()
    {
        // The path assumes the build layout puts the tool two directories above the test binary's
        // directory. QVERIFY2 prints the path it looked for when the file is missing.
        const QString exe = QDir(QCoreApplication::applicationDirPath())
                                .filePath(u"../../tools/devservice/zanthorvale-devservice"_s);
        QVERIFY2(QFile::exists(exe), qPrintable(exe));
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QProcess process;
        process.setProgram(exe);
        // Port 0 means the real port is only known from the printed listening URL. The temporary
        // data directory receives ca.pem and is removed when `data` goes out of scope.
        process.setArguments({u"--port"_s, u"0"_s, u"--data-dir"_s, data.path(), u"--seed-demo"_s});
        process.start();
        QString output;
        const QRegularExpression listening(u"listening on (https://127\\.0\\.0\\.1:\\d+)"_s);
        // readAllStandardOutput drains what has arrived so far, so chunks are appended to
        // `output`. The wait ends once the carol line has appeared or the process has exited, and
        // gives up after 30000 ms.
        QVERIFY(QTest::qWaitFor([&] {
            output += QString::fromUtf8(process.readAllStandardOutput());
            return output.contains(u"demo account carol"_s) || process.state() == QProcess::NotRunning;
        }, 30000));
        // The match runs on the whole accumulated text, because the listening line may have
        // arrived in an earlier chunk than the one that ended the wait.
        const auto match = listening.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        QVERIFY(output.contains(u"demo account alice, password alice-demo-2, master password master-alice-demo"_s));

        // A separate process trusts the service through the written CA alone.
        const auto ca = QSslCertificate::fromPath(data.filePath(u"ca.pem"_s));
        // ca.pem must hold exactly one certificate; an empty list, or several certificates, fails
        // here.
        QCOMPARE(ca.size(), 1);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(ca);
        // Setting the default configuration makes connections created after this point in this
        // test process trust the service's own CA.
        QSslConfiguration::setDefaultConfiguration(tls);
        TestHttp http(QUrl(match.captured(1)));
        const auto reply = http.postJson(u"/auth/login"_s, {{u"username"_s, u"alice"_s}, {u"password"_s, u"alice-demo-2"_s}});
        QCOMPARE(reply.status, 200);
        // The seeded alice account is expected to have exactly 3 chats.
        QCOMPARE(http.get(u"/users/chats"_s, reply.json().value(u"access_token"_s).toString()).array().size(), 3);

        // Terminating and waiting here ends the child before the temporary data directory is
        // removed at scope exit.
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }

    // The local run pins the publisher that --print-publisher-fingerprint names, made once in its
    // folder; --offer-update then serves a demo installer that this pin verifies.
    void offersASignedDemoUpdate()
    {
        // Any run with the same --publisher-dir must print the same fingerprint, and a run with
        // --offer-update must then serve an installer that verifies against it.
        const QString exe = QDir(QCoreApplication::applicationDirPath())
                                .filePath(u"../../tools/devservice/zanthorvale-devservice"_s);
        QTemporaryDir data;
        QVERIFY(data.isValid());
        const QString publisherDir = data.filePath(u"publisher"_s);
        // Runs the binary once in fingerprint-printing mode. On a non-zero exit it returns an
        // empty array, so the size check below fails instead of comparing stdout from an error.
        const auto fingerprint = [&] {
            QProcess process;
            process.start(exe, {u"--publisher-dir"_s, publisherDir, u"--print-publisher-fingerprint"_s});
            process.waitForFinished(30000);
            return process.exitCode() == 0 ? process.readAllStandardOutput().trimmed() : QByteArray();
        };
        const QByteArray pin = fingerprint();
        // 64 characters is the hex form of 32 bytes; QByteArray::fromHex later turns it back into
        // those 32 raw bytes.
        QCOMPARE(pin.size(), 64);
        // A second run against the same folder must reuse the key made by the first run rather
        // than create a new one.
        QCOMPARE(fingerprint(), pin);
        // The private key file must not be readable by other users.
        QCOMPARE(QFile::permissions(QDir(publisherDir).filePath(u"publisher-key.pem"_s)) & QFileDevice::ReadOther,
                 QFileDevice::Permissions());

        QProcess process;
        process.start(exe, {u"--port"_s, u"0"_s, u"--data-dir"_s, data.path(), u"--publisher-dir"_s, publisherDir,
                            u"--offer-update"_s});
        QString output;
        // Capture 1 is the version string, capture 2 is the base URL, and capture 3 is the
        // installer path, which runs up to whitespace or a comma.
        const QRegularExpression offering(u"offering update (\\S+) at (https://127\\.0\\.0\\.1:\\d+)([^\\s,]+)"_s);
        QVERIFY(QTest::qWaitFor([&] {
            output += QString::fromUtf8(process.readAllStandardOutput());
            return offering.match(output).hasMatch() || process.state() == QProcess::NotRunning;
        }, 30000));
        const auto match = offering.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        // The service's output must also print the same fingerprint that
        // --print-publisher-fingerprint gave.
        QVERIFY(output.contains(QString::fromLatin1(pin)));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(data.filePath(u"ca.pem"_s)));
        QSslConfiguration::setDefaultConfiguration(tls);
        TestHttp http(QUrl(match.captured(2)));
        const auto check = http.get(u"/check-update?platform=linux"_s);
        QCOMPARE(check.json().value(u"latest_version"_s).toString(), match.captured(1));
        // The offered version must differ from the version this test binary reports as running.
        QVERIFY(match.captured(1) != UpdatePlatform::runningVersion());
        const auto installer = http.get(match.captured(3));
        QCOMPARE(installer.status, 200);
        // The service is stopped right after download; everything below works only on the
        // downloaded body and files in the data folder.
        process.terminate();
        QVERIFY(process.waitForFinished(10000));

        // What the demo installer is: a script that writes its arguments beside the service's CA.
        QFile signedFile(data.filePath(u"installer.cms"_s));
        QVERIFY(signedFile.open(QIODevice::WriteOnly));
        signedFile.write(installer.body);
        signedFile.close();
        const QString program = data.filePath(u"installer"_s);
        // Checks the saved CMS file against the raw pin bytes and the running version, and writes
        // the unpacked program to `program`. The checks that follow read that file.
        UpdatePlatform::verifyInstaller(signedFile.fileName(), program, QByteArray::fromHex(pin),
                                        UpdatePlatform::runningVersion());
        QFile script(program);
        QVERIFY(script.open(QIODevice::ReadOnly));
        // Only the first 512 bytes are read, which is enough for the shebang line and the marker
        // path the script writes to.
        const QByteArray head = script.read(512);
        QVERIFY(head.startsWith("#!/bin/sh\n"));
        QVERIFY(head.contains(QDir(data.path()).filePath(u"update-marker"_s).toUtf8()));
        // 4 * 1024 * 1024 is 4194304 bytes, so the script must carry a payload larger than 4 MiB
        // after its header.
        QVERIFY(script.size() > 4 * 1024 * 1024);
    }

    // 70000 is above 65535, the highest TCP port, so the service must exit with code 2 within 10
    // seconds instead of listening.
    void refusesBadPort()
    {
        QProcess process;
        process.start(QDir(QCoreApplication::applicationDirPath()).filePath(u"../../tools/devservice/zanthorvale-devservice"_s),
                      {u"--port"_s, u"70000"_s});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDevServiceCli)
#include "tst_devservice_cli.moc"

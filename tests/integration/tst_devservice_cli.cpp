#include "service_test_client.h"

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
    void startsWithDemoAccounts()
    {
        const QString exe = QDir(QCoreApplication::applicationDirPath())
                                .filePath(u"../../tools/devservice/zanthorvale-devservice"_s);
        QVERIFY2(QFile::exists(exe), qPrintable(exe));
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QProcess process;
        process.setProgram(exe);
        process.setArguments({u"--port"_s, u"0"_s, u"--data-dir"_s, data.path(), u"--seed-demo"_s});
        process.start();
        QString output;
        const QRegularExpression listening(u"listening on (https://127\\.0\\.0\\.1:\\d+)"_s);
        QVERIFY(QTest::qWaitFor([&] {
            output += QString::fromUtf8(process.readAllStandardOutput());
            return output.contains(u"demo account carol"_s) || process.state() == QProcess::NotRunning;
        }, 30000));
        const auto match = listening.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        QVERIFY(output.contains(u"demo account alice, password alice-demo-2, master password master-alice-demo"_s));

        // A separate process trusts the service through the written CA alone.
        const auto ca = QSslCertificate::fromPath(data.filePath(u"ca.pem"_s));
        QCOMPARE(ca.size(), 1);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(tls);
        TestHttp http(QUrl(match.captured(1)));
        const auto reply = http.postJson(u"/auth/login"_s, {{u"username"_s, u"alice"_s}, {u"password"_s, u"alice-demo-2"_s}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(http.get(u"/users/chats"_s, reply.json().value(u"access_token"_s).toString()).array().size(), 3);

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }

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

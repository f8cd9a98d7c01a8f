/*
 * Runs ProcessRunner::run over a table of programs, each under a 300 ms limit, and waits for each
 * task with awaitTask. It checks the started, timedOut, exitCode and standardOutput fields, and
 * that succeeded() and errorText agree with them. besideExecutable is checked for a name with no
 * file beside the test binary and for the binary's own name.
 */
#include "await_task.h"

#include "platform/process_runner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TstProcessRunner : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        // printf repeats "%s|" for each argument, so "a b|c;rm|" shows that the space and the
        // semicolon reach the program inside whole arguments and are not split or run.
        QTest::newRow("output") << u"printf"_s << QStringList{u"%s|"_s, u"a b"_s, u"c;rm"_s} << true << false << 0
                                << QByteArray("a b|c;rm|");
        QTest::newRow("exit code") << u"false"_s << QStringList{} << true << false << 1 << QByteArray();
        // Standard input is the null device: a reader sees its end at once.
        QTest::newRow("no input") << u"cat"_s << QStringList{} << true << false << 0 << QByteArray();
        QTest::newRow("missing program") << u"zv-no-such-program"_s << QStringList{} << false << false << -1
                                         << QByteArray();
        // Thirty seconds is far past the 300 ms limit, so the run ends timed out with exit code -1
        // and no output.
        QTest::newRow("time limit") << u"sleep"_s << QStringList{u"30"_s} << true << true << -1 << QByteArray();
    }
    void outcomes()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, started);
        QFETCH(bool, timedOut);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        const ProcessRunner::Result r = awaitTask(ProcessRunner::run(program, arguments, 300ms));
        QCOMPARE(r.started, started);
        QCOMPARE(r.timedOut, timedOut);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.standardOutput, output);
        QCOMPARE(r.succeeded(), started && !timedOut && exitCode == 0);
        // errorText is empty exactly when the process started and did not time out, whatever its
        // exit code: the "exit code" row fails succeeded() yet has no error text.
        QCOMPARE(r.errorText.isEmpty(), r.succeeded() || (started && !timedOut));
    }

    void besideExecutable()
    {
        QCOMPARE(ProcessRunner::besideExecutable(u"zv-no-such-program"_s), u"zv-no-such-program"_s);
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // A name that exists next to the running executable comes back as that file's full path.
        QCOMPARE(ProcessRunner::besideExecutable(self), QCoreApplication::applicationFilePath());
    }
};

QTEST_GUILESS_MAIN(TstProcessRunner)
#include "tst_process_runner.moc"

/*
 * Runs one external program as a coroutine. It waits out the starting state, then waits up to the
 * limit for the program to end, and kills a program still running. Only then does it read both
 * output streams and derive the exit fields of Result.
 */
#include "platform/process_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>

#include <memory>

using namespace Qt::StringLiterals;

QCoro::Task<ProcessRunner::Result> ProcessRunner::run(QString program, QStringList arguments,
                                                      std::chrono::milliseconds limit,
                                                      QString workingFolder)
{
    Result result;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    // A program that asks a question (an existing output, say) reads end of file, never waits.
    process->setStandardInputFile(QProcess::nullDevice());
    if (!workingFolder.isEmpty())
        process->setWorkingDirectory(workingFolder);

    QProcess &p = *process;
    p.start();
    // A program that cannot start ends the start with an error and no "started".
    while (p.state() == QProcess::Starting)
        co_await qCoro(&p, &QProcess::stateChanged);
    // Only FailedToStart counts as not started; a program that starts and exits at once is also
    // NotRunning here but goes on as started.
    if (p.state() == QProcess::NotRunning && p.error() == QProcess::FailedToStart) {
        result.errorText = p.errorString();
        co_return result;
    }
    result.started = true;
    // A false wait while the state is already NotRunning means the program ended right at the
    // limit, so it is not counted as timed out.
    if (p.state() != QProcess::NotRunning && !co_await qCoro(p).waitForFinished(limit) &&
        p.state() != QProcess::NotRunning) {
        result.timedOut = true;
        p.kill();
        // Waits up to five seconds for the killed process to end before its streams and status are
        // read.
        co_await qCoro(p).waitForFinished(std::chrono::milliseconds(5000));
    }
    result.standardOutput = p.readAllStandardOutput();
    result.standardError = p.readAllStandardError();
    result.crashed = !result.timedOut && p.exitStatus() == QProcess::CrashExit;
    // A timeout or a crash leaves exitCode at -1, so succeeded() is false for them whatever status
    // the process left.
    result.exitCode = !result.timedOut && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (result.timedOut)
        result.errorText = u"превышено время ожидания"_s;
    else if (result.crashed)
        result.errorText = p.errorString();
    co_return result;
}

QString ProcessRunner::besideExecutable(const QString &name)
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return beside;
    return name;
}

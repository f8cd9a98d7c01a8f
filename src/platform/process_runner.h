#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

// Runs an external program to its end with an argument list (never through a command
// interpreter), its standard input on the null device, and a time limit after which it is killed.
class ProcessRunner
{
public:
    struct Result
    {
        bool started = false;  // false: the program is missing or could not run
        bool timedOut = false; // killed at the time limit
        int exitCode = -1;     // valid when started, not timed out and exited normally
        bool crashed = false;
        QByteArray standardOutput;
        QByteArray standardError;
        QString errorText; // why it did not start or did not end normally

        bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
    };

    static constexpr std::chrono::milliseconds defaultLimit{std::chrono::minutes(2)};

    // The program by path, or by name on the search path.
    static QCoro::Task<Result> run(QString program, QStringList arguments,
                                   std::chrono::milliseconds limit = defaultLimit,
                                   QString workingFolder = {});

    // The program beside the running executable when it is there, else the name itself (the search path).
    static QString besideExecutable(const QString &name);
};

#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>

namespace zvtest {

// This process's capture streams on the sound server: an open microphone; -1 when the server
// cannot be asked.
inline int microphoneStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    const QString ours = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    return int(QString::fromUtf8(pactl.readAllStandardOutput()).count(ours));
}

} // namespace zvtest

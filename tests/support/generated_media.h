#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSize>
#include <QString>
#include <QStringList>

// Media made at test time with the ffmpeg program from its generated sources (a sine tone, the
// test pattern); nothing is shipped. Each answers whether the file is there.
namespace zvtest {

// How long a test waits for playback to reach a state: decoders start on threads of their own,
// and on a loaded machine a first picture can take seconds. A wait ends as soon as it is met.
inline constexpr int mediaTimeout = 30000;

inline bool runFfmpeg(QStringList arguments, const QString &output)
{
    QFile::remove(output);
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    arguments.prepend(QStringLiteral("error"));
    arguments.prepend(QStringLiteral("-loglevel"));
    arguments.prepend(QStringLiteral("-nostdin"));
    arguments << QStringLiteral("-y") << output;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(120000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        return false;
    }
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning().noquote() << "ffmpeg failed:" << QString::fromUtf8(ffmpeg.readAll());
        return false;
    }
    return QFileInfo(output).size() > 0;
}

// A tone of that many seconds, AAC in an MPEG-4 container (the voice notes' format).
inline bool makeTone(const QString &path, double seconds, int frequency = 440)
{
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=%1:duration=%2").arg(frequency).arg(seconds),
                      QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                      QStringLiteral("64k")},
                     path);
}

// The test pattern with a tone, H.264 and AAC in MPEG-4. faststart puts the index first; without
// it the index is at the end, which truncate() then cuts off.
inline bool makeClip(const QString &path, double seconds, QSize size = QSize(320, 320), int frequency = 660,
                     bool faststart = true)
{
    QStringList arguments{QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=%1x%2:rate=25:duration=%3")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(seconds),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=%1:duration=%2").arg(frequency).arg(seconds),
                          QStringLiteral("-c:v"),
                          QStringLiteral("libx264"),
                          QStringLiteral("-preset"),
                          QStringLiteral("ultrafast"),
                          QStringLiteral("-pix_fmt"),
                          QStringLiteral("yuv420p"),
                          QStringLiteral("-c:a"),
                          QStringLiteral("aac"),
                          QStringLiteral("-shortest")};
    if (faststart)
        arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    return runFfmpeg(arguments, path);
}

// The first bytes of a file, written to another path.
inline bool truncateCopy(const QString &from, const QString &to, qint64 bytes)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return out.write(in.read(bytes)) == qMin(bytes, in.size());
}

inline bool writeGarbage(const QString &path, int bytes = 64 * 1024)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator generator(17);
    for (char &c : data)
        c = char(generator.bounded(256));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == bytes;
}

} // namespace zvtest

#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// The diagnostic lines (qInfo) the process writes while one of these lives; the earlier handler
// still gets every message. Made in initTestCase, after QtTest has installed its own handler.
class InfoLines
{
public:
    InfoLines() { s_previous = qInstallMessageHandler(&InfoLines::capture); }
    ~InfoLines() { qInstallMessageHandler(s_previous); }
    InfoLines(const InfoLines &) = delete;
    InfoLines &operator=(const InfoLines &) = delete;

    static QStringList lines()
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    static QStringList startingWith(const QString &prefix) { return lines().filter(prefix); }
    static void clear()
    {
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
    }

private:
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtInfoMsg) {
            QMutexLocker lock(&s_mutex);
            s_lines.append(text);
        }
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

// What the benchmarks of views measure: the interface thread's time, memory, the gaps between
// rendered frames and timer ticks, and the events that stalled the interface thread.
namespace uibench {

// CPU time of the calling thread, in milliseconds.
inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline qint64 rssKb()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * (sysconf(_SC_PAGESIZE) / 1024);
}

// Gaps between consecutive times, in milliseconds.
inline QList<double> gapsOf(const QList<qint64> &nanos)
{
    QList<double> gaps;
    for (qsizetype i = 1; i < nanos.size(); ++i)
        gaps.append((nanos[i] - nanos[i - 1]) / 1e6);
    std::sort(gaps.begin(), gaps.end());
    return gaps;
}

inline double percentile(const QList<double> &sorted, double p)
{
    if (sorted.isEmpty())
        return 0;
    return sorted[std::min(sorted.size() - 1, qsizetype(p * double(sorted.size())))];
}

inline QQuickItem *findNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

// Times of rendered frames (from the render thread) and of interface-thread ticks.
struct Recorder
{
    QElapsedTimer clock;
    QMutex mutex;
    QList<qint64> swapped, rendered, ticks;
    bool on = false;

    QTimer ticker;

    void mark(QList<qint64> &into)
    {
        const qint64 now = clock.nsecsElapsed();
        QMutexLocker lock(&mutex);
        if (on)
            into.append(now);
    }

    // Starts the clock, follows the window's frames and ticks a 1 ms timer on this thread;
    // nothing is kept until `on` is set.
    void watch(QQuickWindow *window)
    {
        clock.start();
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { mark(swapped); },
                         Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::afterRendering, window, [this] { mark(rendered); },
                         Qt::DirectConnection);
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [this] { mark(ticks); });
        ticker.start();
    }
};

// Something always moving in the window, so that it renders every frame and a stall shows as a gap.
inline QQuickItem *addSpinner(QQmlEngine *engine, QQuickWindow *window)
{
    QQmlComponent spinner(engine);
    spinner.setData("import QtQuick\n"
                    "Rectangle { width: 2; height: 2; color: \"#01000000\"\n"
                    "  NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite } }",
                    QUrl());
    auto *spin = qobject_cast<QQuickItem *>(spinner.create());
    if (!spin)
        qFatal("the spinner did not load");
    spin->setParentItem(window->contentItem());
    return spin;
}

// Times every event the interface thread dispatches, to name what a stall was.
class TimedApp : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;
    bool timing = false;
    struct Slow
    {
        double ms;      // wall time, waits for the render thread included
        QByteArray what;
        double cpuMs;   // the interface thread's own work
    };
    QList<Slow> slow;
    // The longest event by the thread's own work, over every event timed.
    double maxCpuMs = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Other threads (the network's) dispatch through here too, and must not touch slow.
        if (QThread::currentThread() != thread() || !timing || m_depth > 0)
            return QGuiApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const double cpuStart = threadCpuMs();
        const int type = event->type();
        // Taken before: the event may delete its receiver.
        const char *className = receiver->metaObject()->className();
        const bool result = QGuiApplication::notify(receiver, event);
        const double ms = t.nsecsElapsed() / 1e6;
        const double cpu = threadCpuMs() - cpuStart;
        --m_depth;
        maxCpuMs = std::max(maxCpuMs, cpu);
        if (ms > 8)
            slow.append({ms, QByteArray(className) + " event " + QByteArray::number(type), cpu});
        return result;
    }

private:
    int m_depth = 0;
};


} // namespace uibench

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QList>
#include <QThread>

#include <algorithm>

// Times every event the interface thread dispatches while timing is on: each one over 8 ms is
// named in slow, and the longest that was not a window's own (its render-loop and sync events)
// is kept, to tell what a stall was.
class TimedApp : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;
    bool timing = false;
    struct Slow
    {
        double ms;
        QByteArray what;
    };
    QList<Slow> slow;
    double longestNotWindow = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Other threads (the network's) dispatch through here too, and must not touch slow.
        if (QThread::currentThread() != thread() || !timing || m_depth > 0)
            return QGuiApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        // Taken before: the event may delete its receiver.
        const bool window = receiver->isWindowType();
        const char *className = receiver->metaObject()->className();
        const bool result = QGuiApplication::notify(receiver, event);
        const double ms = t.nsecsElapsed() / 1e6;
        --m_depth;
        if (!window)
            longestNotWindow = std::max(longestNotWindow, ms);
        if (ms > 8)
            slow.append({ms, QByteArray(className) + " event " + QByteArray::number(type)});
        return result;
    }

private:
    int m_depth = 0;
};

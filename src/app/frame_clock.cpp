#include "app/frame_clock.h"

#include <QHash>

#include <algorithm>
#include <atomic>

// The clocks of one window tick together, in one turn of the event loop, and ask for one frame:
// a clock on a timer of its own would ask while the frame another one asked for is still drawn,
// and the interface thread would wait in the sync for it all the same.
class FramePace : public QObject
{
public:
    static FramePace *of(QQuickWindow *window)
    {
        FramePace *&pace = paces()[window];
        if (!pace)
            pace = new FramePace(window);
        return pace;
    }

    ~FramePace() override { paces().remove(m_window); }

    void join(FrameClock *clock)
    {
        if (m_clocks.contains(clock))
            return;
        m_clocks.append(clock);
        if (!m_next.isActive() && !m_awaitingFrame)
            m_next.start(FrameClock::interval);
    }

    void leave(FrameClock *clock)
    {
        m_clocks.removeAll(clock);
        if (m_clocks.isEmpty()) {
            m_next.stop();
            m_awaitingFrame = false;
        }
    }

private:
    explicit FramePace(QQuickWindow *window) : QObject(window), m_window(window)
    {
        m_clock.start();
        m_next.setSingleShot(true);
        m_next.setTimerType(Qt::PreciseTimer);
        connect(&m_next, &QTimer::timeout, this, &FramePace::tick);
        // Counted on the render thread, answered on this one.
        connect(window, &QQuickWindow::beforeRendering, this, [this] { ++m_rendered; }, Qt::DirectConnection);
        // Everything drawn so far is on screen: a frame drawn for a grab, which is never swapped,
        // does not stay counted as one being drawn.
        connect(
            window, &QQuickWindow::frameSwapped, this, [this] { m_swapped = m_rendered.load(); },
            Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, &FramePace::frameSwapped, Qt::QueuedConnection);
    }

    static QHash<QQuickWindow *, FramePace *> &paces()
    {
        static QHash<QQuickWindow *, FramePace *> all;
        return all;
    }

    void tick()
    {
        // A frame still being drawn (the first one, one some other change asked for): a frame
        // asked for now would keep this thread in the sync until it is done. Once only, so that a
        // swap that never comes stops nothing.
        if (!std::exchange(m_deferred, false) && m_rendered > m_swapped) {
            m_deferred = true;
            m_awaitingFrame = true;
            m_awaited = m_rendered;
            m_next.start(frameWait());
            return;
        }
        m_deferred = false;
        m_lastTick = m_clock.elapsed();
        // A clock's listeners may stop it, or another one, meanwhile.
        const QList<FrameClock *> clocks = m_clocks;
        for (FrameClock *clock : clocks) {
            if (m_clocks.contains(clock))
                clock->advance();
        }
        if (m_clocks.isEmpty())
            return;
        if (m_window->isExposed()) {
            // No frame is drawn now: the next one is the first to show what the clocks just changed.
            m_awaitingFrame = true;
            m_awaited = m_rendered + 1;
            m_window->update();
            m_next.start(frameWait());
        } else {
            m_next.start(FrameClock::interval);
        }
    }

    std::chrono::milliseconds frameWait() const
    {
        std::chrono::milliseconds wait = m_clocks.first()->frameWait;
        for (const FrameClock *clock : std::as_const(m_clocks))
            wait = std::min(wait, clock->frameWait);
        return wait;
    }

    void frameSwapped()
    {
        if (m_clocks.isEmpty() || !m_awaitingFrame || m_swapped < m_awaited)
            return;
        m_awaitingFrame = false;
        m_deferred = false;
        const qint64 since = m_clock.elapsed() - m_lastTick;
        m_next.start(int(std::max<qint64>(0, FrameClock::interval - since)));
    }

    QQuickWindow *const m_window;
    QList<FrameClock *> m_clocks;
    QElapsedTimer m_clock;
    QTimer m_next;
    qint64 m_lastTick = 0;
    bool m_awaitingFrame = false;
    bool m_deferred = false;
    quint64 m_awaited = 0; // the number of the frame drawn that shows the last tick's values
    std::atomic<quint64> m_rendered = 0;
    std::atomic<quint64> m_swapped = 0;
};

FrameClock::FrameClock(QObject *parent) : QObject(parent)
{
    m_next.setSingleShot(true);
    m_next.setTimerType(Qt::PreciseTimer);
    connect(&m_next, &QTimer::timeout, this, &FrameClock::advance);
}

FrameClock::~FrameClock()
{
    if (m_pace)
        m_pace->leave(this);
}

void FrameClock::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_pace)
        m_pace->leave(this);
    m_pace = nullptr;
    m_window = window;
    if (m_running)
        follow();
    emit windowChanged();
}

void FrameClock::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (running) {
        m_clock.start();
        m_elapsed = 0;
        emit elapsedChanged();
        follow();
    } else {
        m_next.stop();
        if (m_pace)
            m_pace->leave(this);
        m_pace = nullptr;
    }
    emit runningChanged();
}

void FrameClock::follow()
{
    if (m_window) {
        m_next.stop();
        m_pace = FramePace::of(m_window);
        m_pace->join(this);
    } else {
        m_next.start(interval);
    }
}

int FrameClock::now() const
{
    return m_running ? int(m_clock.elapsed()) : m_elapsed;
}

void FrameClock::advance()
{
    if (!m_running)
        return;
    m_elapsed = int(m_clock.elapsed());
    emit elapsedChanged();
    // Without a window nothing is drawn: the clock keeps its own time.
    if (m_running && !m_window)
        m_next.start(interval);
}

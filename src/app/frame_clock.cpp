#include "app/frame_clock.h"

#include <algorithm>

FrameClock::FrameClock(QObject *parent) : QObject(parent)
{
    m_next.setSingleShot(true);
    m_next.setTimerType(Qt::PreciseTimer);
    connect(&m_next, &QTimer::timeout, this, &FrameClock::tick);
}

void FrameClock::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    disconnect(m_swapped);
    m_window = window;
    m_awaitingFrame = false;
    // Swapped on the render thread; the clock answers on its own.
    if (window)
        m_swapped = connect(window, &QQuickWindow::frameSwapped, this, &FrameClock::frameSwapped,
                            Qt::QueuedConnection);
    if (m_running)
        m_next.start(0);
    emit windowChanged();
}

void FrameClock::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    m_awaitingFrame = false;
    if (running) {
        m_clock.start();
        m_lastTick = 0;
        m_elapsed = 0;
        emit elapsedChanged();
        m_next.start(interval);
    } else {
        m_next.stop();
    }
    emit runningChanged();
}

int FrameClock::now() const
{
    return m_running ? int(m_clock.elapsed()) : m_elapsed;
}

void FrameClock::tick()
{
    if (!m_running)
        return;
    m_lastTick = m_clock.elapsed();
    m_elapsed = int(m_lastTick);
    emit elapsedChanged();
    if (m_window && m_window->isExposed()) {
        m_awaitingFrame = true;
        m_window->update();
        m_next.start(frameWait);
    } else {
        m_next.start(interval);
    }
}

void FrameClock::frameSwapped()
{
    if (!m_running || !m_awaitingFrame)
        return;
    m_awaitingFrame = false;
    const qint64 since = m_clock.elapsed() - m_lastTick;
    m_next.start(int(std::max<qint64>(0, interval - since)));
}

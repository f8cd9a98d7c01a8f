/*
 * Keeps waiting snack bars in a queue and shows one at a time. showNext takes the head and starts
 * the single-shot display timer, whose timeout dismisses it; dismiss starts the gap timer when
 * more are waiting, and its timeout calls showNext. Each change of state emits changed, which
 * notifies every property.
 */
#include "presentation/widgets/snack_bar_queue.h"

SnackBarQueue::SnackBarQueue(QObject *parent) : QObject(parent)
{
    m_displayTimer.setSingleShot(true);
    m_gapTimer.setSingleShot(true);
    connect(&m_displayTimer, &QTimer::timeout, this, &SnackBarQueue::dismiss);
    connect(&m_gapTimer, &QTimer::timeout, this, &SnackBarQueue::showNext);
}

void SnackBarQueue::show(const QString &text, int displayMs)
{
    enqueue({text, displayMs > 0 ? std::optional<int>(displayMs) : std::nullopt});
}

void SnackBarQueue::showFloating(const QString &text, int displayMs, QMargins margins)
{
    enqueue({text, displayMs, margins});
}

void SnackBarQueue::showError(const QString &text, int displayMs)
{
    enqueue({text, displayMs, std::nullopt, true});
}

void SnackBarQueue::enqueue(Item item)
{
    m_queue.enqueue(std::move(item));
    // An item asked for during the gap waits for the gap timer, so the host's hiding animation is
    // not cut short.
    if (!m_showing && !m_gapTimer.isActive())
        showNext();
    else
        emit changed();
}

void SnackBarQueue::dismiss()
{
    if (!m_showing)
        return;
    m_displayTimer.stop();
    m_showing = false;
    emit changed();
    if (!m_queue.isEmpty())
        m_gapTimer.start(m_gapMs);
}

void SnackBarQueue::clear()
{
    m_queue.clear();
    m_gapTimer.stop();
    m_displayTimer.stop();
    m_showing = false;
    emit changed();
}

void SnackBarQueue::showNext()
{
    if (m_queue.isEmpty())
        return;
    m_current = m_queue.dequeue();
    m_showing = true;
    m_displayTimer.start(displayMs());
    emit changed();
}

#include "presentation/screens/chat/chat_frames.h"

#include <QTimer>

void ChatFrames::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    QObject::disconnect(m_frameConnection);
    QObject::disconnect(m_animatingConnection);
    m_window = window;
    if (m_window) {
        // A frame counts once it has laid out what changed before: the one whose animations
        // (and then the items' layout) ran after the request.
        m_animatingConnection = connect(m_window, &QQuickWindow::afterAnimating, this, [this] {
            m_frameCallbacks.append(std::exchange(m_requestedCallbacks, {}));
        });
        // Emitted on the render thread; answered on this one.
        m_frameConnection = connect(m_window, &QQuickWindow::frameSwapped, this, &ChatFrames::onFrameSwapped,
                                    Qt::QueuedConnection);
    }
    emit windowChanged();
}

void ChatFrames::afterNextFrame(std::function<void()> f)
{
    if (!m_window || !m_window->isExposed()) {
        QTimer::singleShot(0, this, std::move(f));
        return;
    }
    m_requestedCallbacks.append(std::move(f));
    m_window->update();
}

void ChatFrames::clear()
{
    m_frameCallbacks.clear();
    m_requestedCallbacks.clear();
    QObject::disconnect(m_frameConnection);
    QObject::disconnect(m_animatingConnection);
}

void ChatFrames::onFrameSwapped()
{
    emit frameDrawn();
    const QList<std::function<void()>> callbacks = std::exchange(m_frameCallbacks, {});
    for (const auto &f : callbacks)
        f();
}

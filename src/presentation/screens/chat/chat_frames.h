#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>

// The window the conversation is drawn in, and work that waits for its next drawn frame (a list
// placed after its rows are laid out). The conversation owns it; the face sets the window, the
// parts wait on it through the open chat.
class ChatFrames : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    // Runs f once the window has drawn its next frame (at once when there is none to draw).
    void afterNextFrame(std::function<void()> f);
    // Nothing waits any more.
    void clear();

signals:
    void windowChanged();
    void frameDrawn();

private:
    void onFrameSwapped();

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_animatingConnection;
    QList<std::function<void()>> m_requestedCallbacks; // waiting for a frame to begin
    QList<std::function<void()>> m_frameCallbacks;     // waiting for that frame to be drawn
};

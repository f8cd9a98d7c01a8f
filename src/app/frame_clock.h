#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>

class FramePace;

// Time for an animation that keeps pace with its window: it moves on only once the frame that
// showed its last value has been swapped, and at most once per interval. An animation on Qt's own
// timer asks for its next frame while the render thread still draws the last one, and the
// interface thread then waits in the sync until that frame is done: on a software renderer most of
// every frame, and all of a first frame that compiles its shaders, while the network waits too.
// The clocks of one window tick together and ask for one frame between them.
class FrameClock : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    // Milliseconds since it began running, as of its last tick.
    Q_PROPERTY(int elapsed READ elapsed NOTIFY elapsedChanged)

public:
    static constexpr int interval = 16;
    // Ticks anyway when the frame it asked for has not come this long after (nothing to draw).
    std::chrono::milliseconds frameWait{100};

    explicit FrameClock(QObject *parent = nullptr);
    ~FrameClock() override;

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool isRunning() const { return m_running; }
    void setRunning(bool running);
    int elapsed() const { return m_elapsed; }
    // The time now, for something that begins between two ticks.
    int now() const;

signals:
    void windowChanged();
    void runningChanged();
    void elapsedChanged();

private:
    friend class FramePace;
    // Ticks with the window's other clocks, or on its own timer without a window.
    void follow();
    void advance();

    QPointer<QQuickWindow> m_window;
    QPointer<FramePace> m_pace;
    QElapsedTimer m_clock;
    QTimer m_next;
    int m_elapsed = 0;
    bool m_running = false;
};

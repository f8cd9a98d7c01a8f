#pragma once

#include <QAccessible>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <atomic>
#include <chrono>

class MessageListModel;

// The first chat a process opens would otherwise make the conversation's rows, bubbles, input
// bar and glass panels for the first time between the tap and its first frame: their types are
// instantiated and every material they draw with gets its shader program and, on a software
// renderer with an empty shader cache, its machine code, which took over a second. The main
// window therefore draws a made-up conversation once, beneath its own opaque background, after
// the chat list's first load has been shown, and then unloads it.
//
// ready: the chat list's first load has ended. loading: the scene is to be made, settleDelay
// after ready (the previews slide in meanwhile) and after the next frame, so that the list's
// names and previews are on screen first; it ends after a frame drawn with the scene. While an
// assistive technology is active it never starts, and one that starts ends it at once: the
// scene's items would stand in the accessibility tree.
class ChatWarmup : public QObject, private QAccessible::ActivationObserver
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY changed)
    Q_PROPERTY(bool ready READ ready WRITE setReady NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool done READ done NOTIFY changed)
    Q_PROPERTY(MessageListModel *rows READ rows CONSTANT)

public:
    explicit ChatWarmup(QObject *parent = nullptr);
    ~ChatWarmup() override;

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool ready() const { return m_ready; }
    void setReady(bool ready);
    bool loading() const { return m_stage == Stage::loading; }
    bool done() const { return m_stage == Stage::done; }

    // The made-up conversation; its ids are negative, so that no row takes a real message's name.
    MessageListModel *rows() const { return m_rows; }
    // The scene is made: the warm-up ends once a frame drawn after this has been swapped.
    Q_INVOKABLE void sceneMade();

    // From ready to the scene; tests shorten it.
    std::chrono::milliseconds settleDelay{1000};

    // Tests: while set, a loaded scene stays until it is cleared.
    static void setHeldForTests(bool held);

signals:
    void changed();

private:
    enum class Stage
    {
        idle,
        waitingForFrame,
        loading,
        done
    };
    void accessibilityActiveChanged(bool active) override;
    void advance();
    void awaitFrame();
    void finish();

    MessageListModel *m_rows;
    // As the activation observer last heard it.
    bool m_accessibilityActive = false;
    QPointer<QQuickWindow> m_window;
    bool m_ready = false;
    Stage m_stage = Stage::idle;
    QMetaObject::Connection m_frames;
    // Set on the render thread: a synchronisation began after the scene was made.
    std::atomic<bool> m_synced{false};
};

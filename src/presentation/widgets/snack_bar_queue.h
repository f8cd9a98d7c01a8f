#pragma once

#include "presentation/qml_singleton.h"

#include <QObject>
#include <QQmlEngine>
#include <QQueue>
#include <QTimer>

// The snack bars of the window, one at a time in the order asked; each hides on its own.
// SnackBarHost.qml draws the current one.
class SnackBarQueue : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SnackBar)
    QML_SINGLETON
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool showing READ showing NOTIFY changed)
    Q_PROPERTY(int pending READ pending NOTIFY changed)

public:
    // No default constructor: QML must take the instance from create().
    explicit SnackBarQueue(QObject *parent);

    static SnackBarQueue *instance() { return processSingleton<SnackBarQueue>(); }
    static SnackBarQueue *create(QQmlEngine *, QJSEngine *) { return sharedWithQml<SnackBarQueue>(); }

    QString text() const { return m_text; }
    bool showing() const { return m_showing; }
    int pending() const { return int(m_queue.size()); }

    // Shown for displayMs, or for the queue's own time when that is 0.
    Q_INVOKABLE void show(const QString &text, int displayMs = 0);
    // How long the current one stays.
    int currentDisplayMs() const { return m_currentMs; }
    // Hides the current one now; the next follows after the gap.
    Q_INVOKABLE void dismiss();
    // Hides the current one and forgets the waiting ones.
    Q_INVOKABLE void clear();

    // How long one shows, and the pause in which the host plays its hiding animation.
    void setDelays(int displayMs, int gapMs)
    {
        m_displayMs = displayMs;
        m_gapMs = gapMs;
    }

signals:
    void changed();

private:
    void showNext();

    struct Entry
    {
        QString text;
        int displayMs = 0;
    };
    QQueue<Entry> m_queue;
    QString m_text;
    int m_currentMs = 0;
    bool m_showing = false;
    int m_displayMs = 4000;
    int m_gapMs = 250;
    QTimer m_displayTimer;
    QTimer m_gapTimer;
};

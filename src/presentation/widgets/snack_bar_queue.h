#pragma once

#include "presentation/qml_singleton.h"

#include <QObject>
#include <QQmlEngine>
#include <QQueue>
#include <QTimer>

#include <optional>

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
    // How the current one stands: its distance from the bottom and the sides, and whether it
    // reports a failure (drawn with the error accent).
    Q_PROPERTY(int bottomMargin READ bottomMargin NOTIFY changed)
    Q_PROPERTY(int sideMargin READ sideMargin NOTIFY changed)
    Q_PROPERTY(bool isError READ isError NOTIFY changed)

public:
    struct Style
    {
        std::optional<int> durationMs{}; // none: the queue's display time
        int bottomMargin = 12;
        int sideMargin = 12;
        bool isError = false;
    };

    // No default constructor: QML must take the instance from create().
    explicit SnackBarQueue(QObject *parent);

    static SnackBarQueue *instance() { return processSingleton<SnackBarQueue>(); }
    static SnackBarQueue *create(QQmlEngine *, QJSEngine *) { return sharedWithQml<SnackBarQueue>(); }

    QString text() const { return m_text; }
    bool showing() const { return m_showing; }
    int pending() const { return int(m_queue.size()); }
    int bottomMargin() const { return m_style.bottomMargin; }
    int sideMargin() const { return m_style.sideMargin; }
    bool isError() const { return m_style.isError; }
    // The display time of the current one.
    int currentDurationMs() const { return m_style.durationMs.value_or(m_displayMs); }

    Q_INVOKABLE void show(const QString &text);
    void show(const QString &text, const Style &style);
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
        Style style;
    };
    QQueue<Entry> m_queue;
    QString m_text;
    Style m_style;
    bool m_showing = false;
    int m_displayMs = 4000;
    int m_gapMs = 250;
    QTimer m_displayTimer;
    QTimer m_gapTimer;
};

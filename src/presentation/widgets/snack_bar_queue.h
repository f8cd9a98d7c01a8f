#pragma once

#include "presentation/qml_singleton.h"

#include <QMargins>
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
    // A floating bar keeps the given margins to the window's sides and bottom.
    Q_PROPERTY(bool floating READ floating NOTIFY changed)
    Q_PROPERTY(int leftMargin READ leftMargin NOTIFY changed)
    Q_PROPERTY(int rightMargin READ rightMargin NOTIFY changed)
    Q_PROPERTY(int bottomMargin READ bottomMargin NOTIFY changed)
    // The current one reports a failure: drawn in the red accent.
    Q_PROPERTY(bool isError READ isError NOTIFY changed)

public:
    // No default constructor: QML must take the instance from create().
    explicit SnackBarQueue(QObject *parent);

    static SnackBarQueue *instance() { return processSingleton<SnackBarQueue>(); }
    static SnackBarQueue *create(QQmlEngine *, QJSEngine *) { return sharedWithQml<SnackBarQueue>(); }

    QString text() const { return m_current.text; }
    bool showing() const { return m_showing; }
    int pending() const { return int(m_queue.size()); }
    bool floating() const { return m_current.margins.has_value(); }
    int leftMargin() const { return m_current.margins.value_or(QMargins()).left(); }
    int rightMargin() const { return m_current.margins.value_or(QMargins()).right(); }
    int bottomMargin() const { return m_current.margins.value_or(QMargins()).bottom(); }
    // How long the current one shows.
    int displayMs() const { return m_current.displayMs.value_or(m_displayMs); }
    bool isError() const { return m_current.isError; }

    // Shown for displayMs, or for the queue's own time when that is 0.
    Q_INVOKABLE void show(const QString &text, int displayMs = 0);
    // One that shows for its own time, floating at the margins (the top one is not used).
    void showFloating(const QString &text, int displayMs, QMargins margins);
    // A failure, in the red accent, for its own time.
    void showError(const QString &text, int displayMs);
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
    struct Item
    {
        QString text;
        std::optional<int> displayMs{};     // none: the queue's own
        std::optional<QMargins> margins{}; // none: the standard bar
        bool isError = false;
    };

    void enqueue(Item item);
    void showNext();

    QQueue<Item> m_queue;
    Item m_current;
    bool m_showing = false;
    int m_displayMs = 4000;
    int m_gapMs = 250;
    QTimer m_displayTimer;
    QTimer m_gapTimer;
};

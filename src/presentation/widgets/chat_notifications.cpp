/*
 * Shows and cancels desktop notifications through the hooks of the current ScreenEnvironment and
 * remembers the ids shown per sender in one process-wide map. show() records the id before it
 * awaits the hook, so cancelFor() or cancelAll() also reach a notification still being shown.
 * cancelFor() forgets a sender's ids even when no cancel hook is set.
 */
#include "presentation/widgets/chat_notifications.h"

#include "core/session_generation.h"
#include "presentation/screen_environment.h"

#include <QDebug>
#include <QHash>

using namespace Qt::StringLiterals;

namespace ChatNotifications {

namespace {

QHash<qint64, QList<qint64>> &shown()
{
    static QHash<qint64, QList<qint64>> ids;
    return ids;
}

} // namespace

// The strings are taken by value because the coroutine suspends; references could dangle across
// the co_await.
QCoro::Task<bool> show(qint64 senderId, qint64 id, QString title, QString body, QString payload)
{
    const auto showHook = ScreenEnvironment::current().showNotification;
    if (!showHook || SessionGeneration::signOutUnderWay())
        co_return false;
    QList<qint64> &ids = shown()[senderId];
    // Each id is stored once per sender, in the order of its first showing.
    if (!ids.contains(id))
        ids.append(id);
    bool ok = false;
    try {
        ok = co_await showHook(id, title, body, payload);
    } catch (const std::exception &e) {
        // Any std::exception from the hook is logged and reported as false, so show() itself does
        // not throw it.
        qInfo().noquote() << u"Не удалось показать уведомление: "_s + QString::fromUtf8(e.what());
    }
    co_return ok;
}

void cancelFor(qint64 senderId)
{
    const QList<qint64> ids = shown().take(senderId);
    const auto cancel = ScreenEnvironment::current().cancelNotification;
    if (!cancel)
        return;
    for (qint64 id : ids)
        cancel(id);
}

void cancelAll()
{
    // The keys are copied first because cancelFor() removes entries from the map during the loop.
    const QList<qint64> senders = shown().keys();
    for (qint64 sender : senders)
        cancelFor(sender);
    shown().clear();
}

QList<qint64> shownFor(qint64 senderId)
{
    return shown().value(senderId);
}

} // namespace ChatNotifications

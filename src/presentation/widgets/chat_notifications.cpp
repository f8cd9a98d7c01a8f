#include "presentation/widgets/chat_notifications.h"

#include "presentation/screen_environment.h"

#include <QDebug>
#include <QHash>

using namespace Qt::StringLiterals;

namespace ChatNotifications {

namespace {

QHash<qint64, QList<int>> &shown()
{
    static QHash<qint64, QList<int>> ids;
    return ids;
}

} // namespace

QCoro::Task<bool> show(qint64 senderId, int id, QString title, QString body, QString payload)
{
    const auto showHook = ScreenEnvironment::current().showNotification;
    if (!showHook)
        co_return false;
    QList<int> &ids = shown()[senderId];
    if (!ids.contains(id))
        ids.append(id);
    bool ok = false;
    try {
        ok = co_await showHook(id, title, body, payload);
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Не удалось показать уведомление: "_s + QString::fromUtf8(e.what());
    }
    co_return ok;
}

void cancelFor(qint64 senderId)
{
    const QList<int> ids = shown().take(senderId);
    const auto cancel = ScreenEnvironment::current().cancelNotification;
    if (!cancel)
        return;
    for (int id : ids)
        cancel(id);
}

QList<int> shownFor(qint64 senderId)
{
    return shown().value(senderId);
}

} // namespace ChatNotifications

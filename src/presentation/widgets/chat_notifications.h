#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// The desktop notifications of incoming messages, remembered by sender: a notification is shown
// under its message id, so opening a chat cancels the ids shown for that sender.
namespace ChatNotifications {

// Answers whether it was shown; never throws.
QCoro::Task<bool> show(qint64 senderId, int id, QString title, QString body, QString payload);
void cancelFor(qint64 senderId);
QList<int> shownFor(qint64 senderId);

} // namespace ChatNotifications

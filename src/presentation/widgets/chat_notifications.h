#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// The desktop notifications of incoming messages, remembered by sender: a notification is shown
// under its message id, so opening a chat cancels the ids shown for that sender.
namespace ChatNotifications {

// Answers whether it was shown; never throws. Nothing is shown while a sign-out runs.
QCoro::Task<bool> show(qint64 senderId, qint64 id, QString title, QString body, QString payload);
void cancelFor(qint64 senderId);
// Sign-out: every notification shown, or still being shown, is closed and its id forgotten.
void cancelAll();
QList<qint64> shownFor(qint64 senderId);

} // namespace ChatNotifications

#pragma once

#include "core/app_error.h"

#include <QCoro/QCoroTask>
#include <QString>

// QCoro::waitFor never returns when the task throws (0.8 keeps the exception in its own
// helper coroutine), so tests that expect an AppError wait through this instead.
namespace zvtest {

template <typename T> QCoro::Task<QString> catchAppError(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const AppError &e) {
        co_return e.message();
    }
    co_return QString();
}

// The message of the AppError the task ends with; an empty text when it succeeds.
template <typename T> QString errorOf(QCoro::Task<T> task)
{
    return QCoro::waitFor(catchAppError(std::move(task)));
}

} // namespace zvtest

#pragma once

#include "await_task.h"
#include "core/app_error.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace zvtest {

// The message of the AppError the task ends with; a null text when it succeeds. Any other
// exception passes through, so a test fails on it instead of waiting for ever.
template <typename T> QString errorOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const AppError &e) {
        return e.message();
    }
    return QString();
}

} // namespace zvtest

#pragma once

#include "await_task.h"
#include "core/app_error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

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

// What a task ended in: its value, or the AppError it threw.
template <typename T> struct Outcome
{
    std::optional<T> value;
    std::optional<QString> error; // the AppError's message
    bool transport = false;       // the error was a NetworkError
};

template <typename T> Outcome<T> outcomeOf(QCoro::Task<T> task)
{
    Outcome<T> out;
    try {
        out.value.emplace(awaitTask(std::move(task)));
    } catch (const AppError &e) {
        out.error = e.message();
        out.transport = dynamic_cast<const NetworkError *>(&e) != nullptr;
    }
    return out;
}

} // namespace zvtest

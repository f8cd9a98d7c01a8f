#pragma once

#include "core/app_error.h"
#include "platform/protected_storage.h"

#include <QCoro/QCoroTimer>

#include <chrono>

// Protected storage in memory whose every operation ends on a later turn of the event loop, as
// the sealed file's do; it counts what was asked and can be told to fail.
class DeferredProtectedStorage : public MemoryProtectedStorage
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ++reads;
        if (failReads)
            throw AppError(QStringLiteral("storage unavailable"));
        co_return co_await MemoryProtectedStorage::read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ++writes;
        co_await MemoryProtectedStorage::write(key, value);
    }
    QCoro::Task<void> remove(QString key) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ++removes;
        co_await MemoryProtectedStorage::remove(key);
    }

    int reads = 0;
    int writes = 0;
    int removes = 0;
    bool failReads = false;
};

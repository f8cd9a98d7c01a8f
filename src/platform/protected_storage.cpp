/*
 * Keeps the process-wide ProtectedStorage behind a mutex, and gives MemoryProtectedStorage, whose
 * operations finish without suspending and work directly on its public map.
 */
#include "platform/protected_storage.h"

#include "core/app_error.h"

#include <QMutex>

namespace {
QMutex s_mutex;
std::shared_ptr<ProtectedStorage> s_instance;
} // namespace

std::shared_ptr<ProtectedStorage> ProtectedStorage::instance()
{
    QMutexLocker lock(&s_mutex);
    // No default is made: asking before setInstance, or after a null was installed, throws.
    if (!s_instance)
        throw AppError(QStringLiteral("Защищённое хранилище не настроено"));
    return s_instance;
}

void ProtectedStorage::setInstance(std::shared_ptr<ProtectedStorage> storage)
{
    QMutexLocker lock(&s_mutex);
    s_instance = std::move(storage);
}

QCoro::Task<std::optional<QString>> MemoryProtectedStorage::read(QString key)
{
    // A missing key answers none rather than an empty string.
    auto it = values.constFind(key);
    if (it == values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemoryProtectedStorage::write(QString key, QString value)
{
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemoryProtectedStorage::remove(QString key)
{
    values.remove(key);
    co_return;
}

QCoro::Task<QMap<QString, QString>> MemoryProtectedStorage::readAll()
{
    // A copy: QCoro moves from a returned lvalue, which would empty the store.
    co_return QMap<QString, QString>(values);
}

QCoro::Task<void> MemoryProtectedStorage::deleteAll()
{
    values.clear();
    co_return;
}

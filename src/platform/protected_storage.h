#pragma once

#include <QMap>
#include <QString>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// Protected per-user storage of string keys and values. Every operation is asynchronous;
// a failure (no Secret Service, a damaged store) is thrown as AppError.
class ProtectedStorage
{
public:
    virtual ~ProtectedStorage() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
    virtual QCoro::Task<QMap<QString, QString>> readAll() = 0;
    virtual QCoro::Task<void> deleteAll() = 0;

    // The process-wide store every service reads. The application installs the real one at
    // start-up; tests install a double.
    static std::shared_ptr<ProtectedStorage> instance();
    static void setInstance(std::shared_ptr<ProtectedStorage> storage);
};

// A store that lives in memory only: the test double, and nothing else.
class MemoryProtectedStorage : public ProtectedStorage
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<QMap<QString, QString>> readAll() override;
    QCoro::Task<void> deleteAll() override;

    QMap<QString, QString> values;
};

#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Strings, integers and booleans kept in one JSON file. Reads come from memory; every change
// rewrites the file atomically and answers whether that worked (a change that changes nothing
// writes nothing). A failed write changes
// nothing, in memory or on disk.
class Preferences
{
public:
    explicit Preferences(QString filePath);

    // "preferences.json" in the application-support folder.
    static QString defaultFilePath();

    // The process-wide preferences. The application installs them at start-up; tests install
    // their own on a temporary folder.
    static std::shared_ptr<Preferences> instance();
    static void setInstance(std::shared_ptr<Preferences> preferences);

    QString filePath() const { return m_filePath; }

    bool containsKey(const QString &key) const;
    QStringList keys() const;
    // None when the key is missing or holds another type.
    std::optional<QString> getString(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;

    bool setString(const QString &key, const QString &value);
    bool setInt(const QString &key, qint64 value);
    bool setBool(const QString &key, bool value);
    bool remove(const QString &key);
    // Empties the map in memory whatever happens on disk; a file that cannot be written is
    // removed instead. False only when the old file is still there.
    bool clear();

    // Runs between writing the new file and putting it in place; false abandons the write.
    void setBeforeCommit(std::function<bool()> hook) { m_beforeCommit = std::move(hook); }

private:
    QJsonValue value(const QString &key) const;
    bool store(const std::function<void(QJsonObject &)> &change);

    const QString m_filePath;
    mutable QMutex m_mutex;
    QJsonObject m_values;
    bool m_loadedFromFile = false; // the file holds m_values as they are
    std::function<bool()> m_beforeCommit;
};

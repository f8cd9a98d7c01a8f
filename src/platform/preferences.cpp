/*
 * Keeps the preferences as one JSON object in memory, read from its file once by the constructor
 * and rewritten whole through writeFileAtomically on each change. Every read and write locks
 * m_mutex. store() applies a change to a copy, writes that, and adopts it only when the write
 * succeeded, so a failed write leaves the map as it was. A process-wide shared instance is set and
 * fetched under a separate mutex.
 */
#include "platform/preferences.h"

#include "core/app_error.h"
#include "platform/atomic_file.h"
#include "platform/known_folders.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace {
QMutex s_instanceMutex;
std::shared_ptr<Preferences> s_instance;
} // namespace

Preferences::Preferences(QString filePath) : m_filePath(std::move(filePath))
{
    QFile file(m_filePath);
    // A missing file, an unreadable one or JSON that is not an object each leave an empty map with
    // m_loadedFromFile false.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qInfo().noquote() << u"Preferences file cannot be read, starting empty: "_s % m_filePath % u": "_s %
                                 file.errorString();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        qInfo().noquote() << u"Preferences file is not a JSON object, starting empty: "_s % m_filePath;
        return;
    }
    m_values = document.object();
    m_loadedFromFile = true;
}

QString Preferences::defaultFilePath()
{
    return KnownFolders::applicationSupport() + u"/preferences.json"_s;
}

std::shared_ptr<Preferences> Preferences::instance()
{
    QMutexLocker lock(&s_instanceMutex);
    // Throws until setInstance has stored one; storing null makes it throw again.
    if (!s_instance)
        throw AppError(u"Настройки не открыты"_s);
    return s_instance;
}

void Preferences::setInstance(std::shared_ptr<Preferences> preferences)
{
    QMutexLocker lock(&s_instanceMutex);
    s_instance = std::move(preferences);
}

QJsonValue Preferences::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

bool Preferences::containsKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList Preferences::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> Preferences::getInt(const QString &key) const
{
    // Integers come back from JSON as qlonglong; anything with a fraction is not one.
    const QVariant v = value(key).toVariant();
    // For example, a stored 3 gives 3, while 3.5 or the string "3" gives nullopt.
    if (v.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return v.toLongLong();
}

std::optional<bool> Preferences::getBool(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

bool Preferences::setString(const QString &key, const QString &value)
{
    return store([&](QJsonObject &values) { values.insert(key, value); });
}

bool Preferences::setInt(const QString &key, qint64 value)
{
    return store([&](QJsonObject &values) { values.insert(key, value); });
}

bool Preferences::setBool(const QString &key, bool value)
{
    return store([&](QJsonObject &values) { values.insert(key, value); });
}

bool Preferences::remove(const QString &key)
{
    return store([&](QJsonObject &values) { values.remove(key); });
}

bool Preferences::clear()
{
    // Writing an empty object is tried first; only when that fails are the memory and the file
    // cleared directly.
    if (store([](QJsonObject &values) { values = QJsonObject(); }))
        return true;
    // What the last account left must go even when no file can be written (a full disk): a
    // missing file reads as an empty one.
    QMutexLocker lock(&m_mutex);
    m_values = QJsonObject();
    m_loadedFromFile = false;
    QFile file(m_filePath);
    // A file already missing, or one removed now, counts as success.
    if (!file.exists() || file.remove())
        return true;
    qInfo().noquote() << u"Preferences file not removed: "_s % file.errorString();
    return false;
}

bool Preferences::store(const std::function<void(QJsonObject &)> &change)
{
    QMutexLocker lock(&m_mutex);
    // The change works on a copy so that the shared map is untouched if the write fails.
    QJsonObject next = m_values;
    change(next);
    // Nothing changed (a key removed that was not there): the file already holds this map, and a
    // synced rewrite of it would only cost the caller, often the interface thread at start.
    if (next == m_values && (m_loadedFromFile || next.isEmpty()))
        return true;
    AtomicFileWrite options;
    // The hook set on this object is passed to the atomic write.
    options.beforeCommit = m_beforeCommit;
    const QString error =
        writeFileAtomically(m_filePath, QJsonDocument(next).toJson(QJsonDocument::Compact), options);
    // On failure the error is logged, the map keeps its old values and false is returned.
    if (!error.isEmpty()) {
        qInfo().noquote() << u"Preferences not saved: "_s % error;
        return false;
    }
    m_values = std::move(next);
    m_loadedFromFile = true;
    return true;
}

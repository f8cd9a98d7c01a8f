#include "presentation/screens/chat/local_copies.h"

#include "core/app_error.h"
#include "platform/known_folders.h"
#include "platform/preferences.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace LocalCopies {

Folders &folders()
{
    static Folders f{&KnownFolders::documents, &KnownFolders::temporary};
    return f;
}

bool isPlainFileId(const QString &fileId)
{
    if (fileId.isEmpty() || fileId == u"."_s || fileId == u".."_s)
        return false;
    for (const QChar c : fileId) {
        if (c == u'/' || c == u'\\' || c == u'\0' || c == u':')
            return false;
    }
    return true;
}

QString validSizeKey(const QString &fileId)
{
    return u"valid_dec_size_"_s + fileId;
}

std::optional<QString> copyPath(const QString &fileId)
{
    if (!isPlainFileId(fileId)) {
        qInfo().noquote() << u"Идентификатор файла не является именем файла, локальная копия пропущена"_s;
        return std::nullopt;
    }
    return QDir::cleanPath(folders().documents() + u"/dec_"_s + fileId);
}

QCoro::Task<std::optional<QString>> copyTo(QString source, QString fileId, QString failureLine)
{
    const std::optional<QString> target = copyPath(fileId);
    if (!target)
        co_return std::nullopt;
    const auto copy = [source, path = *target]() -> QString {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (QFile::exists(path) && !QFile::remove(path))
            return u"не удалось заменить "_s + path;
        QFile in(source);
        if (!in.copy(path))
            return in.errorString();
        return QString();
    };
    QFuture<QString> copying = QtConcurrent::run(copy);
    const QString error = co_await copying;
    if (!error.isNull()) {
        qInfo().noquote() << failureLine + error;
        co_return std::nullopt;
    }
    co_return target;
}

QString privateFolder(const QString &prefix, const QString &failureText)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<QTemporaryDir>> made;
    const QString root = folders().temporary();
    QMutexLocker lock(&mutex);
    std::shared_ptr<QTemporaryDir> &dir = made[prefix + u'\n' + root];
    if (!dir || !dir->isValid() || !QFileInfo(dir->path()).isDir()) {
        QDir().mkpath(root);
        dir = std::make_shared<QTemporaryDir>(QDir(root).filePath(prefix + u"XXXXXX"_s));
        if (!dir->isValid())
            throw AppError(failureText + dir->errorString());
    }
    return dir->path();
}

void rememberSize(const QString &fileId, qint64 length)
{
    if (length <= 0 || !isPlainFileId(fileId))
        return;
    try {
        Preferences::instance()->setInt(validSizeKey(fileId), length);
    } catch (const std::exception &) {
        // No preferences installed: the copy is then checked against the service's size.
    }
}

} // namespace LocalCopies

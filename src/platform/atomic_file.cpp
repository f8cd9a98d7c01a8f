#include "platform/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

QString writeFileAtomically(const QString &path, const QByteArray &data, const AtomicFileWrite &options)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return path % u": cannot create folder "_s % folder;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return path % u": "_s % file.errorString();
    // Restrict the temporary file before any byte lands in it.
    if (options.permissions && !file.setPermissions(options.permissions)) {
        file.cancelWriting();
        return path % u": cannot set permissions: "_s % file.errorString();
    }
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return path % u": "_s % file.errorString();
    }
    if (options.beforeCommit && !options.beforeCommit()) {
        file.cancelWriting();
        return path % u": write interrupted before commit"_s;
    }
    if (!file.commit())
        return path % u": "_s % file.errorString();
    return {};
}

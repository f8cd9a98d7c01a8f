/*
 * Stores and reads the owner mark as a user extended attribute through the l-variants of the xattr
 * calls, which act on a symlink itself rather than on its target.
 */
#include "platform/file_marks.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace FileMarks {

namespace {

constexpr const char *markName = "user.zanthorvale.owner";
constexpr qsizetype maxOwnerBytes = 256;

} // namespace

bool mark(const QString &path, const QString &owner)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray value = owner.toUtf8();
    // Owners longer than 256 UTF-8 bytes are refused, matching the read buffer in ownerOf().
    if (value.size() > maxOwnerBytes)
        return false;
    return ::lsetxattr(name.constData(), markName, value.constData(), size_t(value.size()), 0) == 0;
}

std::optional<QString> ownerOf(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    char value[maxOwnerBytes];
    const ssize_t n = ::lgetxattr(name.constData(), markName, value, sizeof value);
    if (n < 0)
        return std::nullopt;
    return QString::fromUtf8(value, qsizetype(n));
}

bool kept(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    char probe[1];
    if (::lgetxattr(name.constData(), markName, probe, 0) >= 0)
        return true;
    // A size query (length 0) succeeds on a marked file; an unmarked one fails with another error,
    // such as no such attribute, which still means marks are kept.
    return errno != ENOTSUP && errno != ENOENT && errno != EPERM;
}

} // namespace FileMarks

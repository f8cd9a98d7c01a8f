/*
 * Checks a path before handing it to the system opener and words each refusal. open needs a
 * non-empty path to an existing regular file, MIME types by content and by extension that both
 * start with video/, and an opener that accepts the absolute path. openFromFallback logs a failure
 * and reports success as a bool.
 */
#include "presentation/widgets/video_file_opener.h"

#include "platform/system_opener.h"
#include "presentation/qml_singleton.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

using namespace Qt::StringLiterals;

VideoFileOpener *VideoFileOpener::create(QQmlEngine *, QJSEngine *)
{
    return sharedWithQml<VideoFileOpener>();
}

std::optional<QString> VideoFileOpener::open(const QString &path)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        return u"the file does not exist"_s;
    const QMimeDatabase types;
    // Matching by content reads the file's bytes, while matching by extension looks only at its
    // name.
    const QMimeType byContent = types.mimeTypeForFile(file, QMimeDatabase::MatchContent);
    const QMimeType byName = types.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    const auto isVideo = [](const QMimeType &type) { return type.name().startsWith("video/"_L1); };
    if (!isVideo(byContent))
        return u"the file is not a video (its content is "_s + byContent.name() + u')';
    if (!isVideo(byName))
        return u"the file's name is not a video's ("_s + byName.name() + u')';
    if (!SystemOpener::instance()->openFile(file.absoluteFilePath()))
        return u"no program took the file"_s;
    return std::nullopt;
}

bool VideoFileOpener::openFromFallback(const QString &path)
{
    const std::optional<QString> failure = open(path);
    if (failure)
        qInfo().noquote() << u"Fallback error: "_s + *failure;
    return !failure;
}

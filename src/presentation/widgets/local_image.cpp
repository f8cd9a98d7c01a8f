/*
 * Turns a local path into a file URL only when an image reader accepts it.
 */
#include "presentation/widgets/local_image.h"

#include <QImageReader>

QUrl localImageUrl(const QString &path)
{
    if (path.isEmpty())
        return QUrl();
    QImageReader reader(path);
    return reader.canRead() ? QUrl::fromLocalFile(path) : QUrl();
}

#pragma once

#include <QHash>
#include <QSizeF>
#include <QString>

#include <optional>

// Sizes of media and paths of video thumbnails by message key, for the whole process: a bubble
// made again finds what an earlier one learnt. In memory only; nothing is ever removed.
class MediaCacheManager
{
public:
    static MediaCacheManager &instance();

    void saveDimensions(const QString &key, int width, int height);
    std::optional<QSizeF> getDimensions(const QString &key) const;
    void saveThumbnailPath(const QString &key, const QString &path);
    std::optional<QString> getThumbnailPath(const QString &key) const;

private:
    MediaCacheManager() = default;

    QHash<QString, QSizeF> m_dimensions;
    QHash<QString, QString> m_thumbnailPaths;
};

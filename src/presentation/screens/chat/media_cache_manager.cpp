/*
 * Keeps process-wide maps from message key to media size and thumbnail path; each lookup answers
 * none for a key never saved.
 */
#include "presentation/screens/chat/media_cache_manager.h"

MediaCacheManager &MediaCacheManager::instance()
{
    // Made on the first call and shared by every later one until the program ends.
    static MediaCacheManager cache;
    return cache;
}

void MediaCacheManager::saveDimensions(const QString &key, int width, int height)
{
    // A second save for the same key replaces the first: saving 640×480, then 800×600, leaves
    // 800×600.
    m_dimensions.insert(key, QSizeF(width, height));
}

std::optional<QSizeF> MediaCacheManager::getDimensions(const QString &key) const
{
    const auto it = m_dimensions.constFind(key);
    return it == m_dimensions.cend() ? std::nullopt : std::optional(*it);
}

void MediaCacheManager::saveThumbnailPath(const QString &key, const QString &path)
{
    m_thumbnailPaths.insert(key, path);
}

std::optional<QString> MediaCacheManager::getThumbnailPath(const QString &key) const
{
    const auto it = m_thumbnailPaths.constFind(key);
    return it == m_thumbnailPaths.cend() ? std::nullopt : std::optional(*it);
}

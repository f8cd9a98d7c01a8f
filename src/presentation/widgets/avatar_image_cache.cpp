/*
 * Keeps avatar images as files under the cache folder, each named by the SHA-256 of its address,
 * and downloads each missing one once. ContactAvatarImage asks the shared cache for its address's
 * file. When there is none, request() starts a download, finished() writes the reply atomically,
 * and ready() hands the path to every ContactAvatarImage waiting on that address. m_running holds
 * the downloads under way, keyed by address.
 */
#include "presentation/widgets/avatar_image_cache.h"

#include "domain/services/rest_network_access.h"
#include "platform/atomic_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

AvatarImageCache::AvatarImageCache(QObject *parent)
    : QObject(parent),
      m_folder(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/avatars"_s),
      m_nam(std::make_unique<RestNetworkAccess>())
{
}

AvatarImageCache::~AvatarImageCache() = default;

AvatarImageCache *AvatarImageCache::instance()
{
    // Created on the first call and never deleted, so the cache outlives every avatar that listens
    // to it.
    static AvatarImageCache *const cache = new AvatarImageCache();
    return cache;
}

bool AvatarImageCache::isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http"_s || scheme == u"https"_s);
}

QString AvatarImageCache::fileFor(const QUrl &url) const
{
    // The hex digest is a 64-character name with no path characters, the same for the same address
    // in every run.
    const QByteArray hash = QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256).toHex();
    return m_folder + u'/' + QString::fromLatin1(hash);
}

QString AvatarImageCache::cachedFile(const QUrl &url) const
{
    if (!isFetchable(url))
        return QString();
    const QString path = fileFor(url);
    return QFile::exists(path) ? path : QString();
}

void AvatarImageCache::request(const QUrl &url)
{
    // A repeated request for an address that is still downloading ends here. The disk is not
    // checked, so callers try cachedFile() first.
    if (!isFetchable(url) || m_running.contains(url))
        return;
    QNetworkReply *reply = m_nam->get(QNetworkRequest(url));
    m_running.insert(url, reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finished(reply, url); });
}

void AvatarImageCache::finished(QNetworkReply *reply, const QUrl &url)
{
    // The reply is freed later whichever way this returns. It leaves m_running before the checks,
    // so a failed address can be requested again.
    reply->deleteLater();
    m_running.remove(url);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        return;
    const QByteArray body = reply->readAll();
    // An empty body is not stored, and a non-empty result from writeFileAtomically counts as a
    // failed write, so no ready() follows.
    if (body.isEmpty() || !writeFileAtomically(fileFor(url), body).isEmpty())
        return;
    emit ready(url, fileFor(url));
}

ContactAvatarImage::ContactAvatarImage(QObject *parent) : QObject(parent)
{
    connect(AvatarImageCache::instance(), &AvatarImageCache::ready, this,
            [this](const QUrl &url, const QString &path) {
                // Only a download of the address shown now changes the source, and only while no
                // file is shown yet.
                if (url == QUrl(m_avatarUrl) && m_source.isEmpty()) {
                    m_source = QUrl::fromLocalFile(path);
                    emit changed();
                }
            });
}

void ContactAvatarImage::setAvatarUrl(const QString &url)
{
    if (url == m_avatarUrl)
        return;
    m_avatarUrl = url;
    const QUrl address(url);
    const QString cached = AvatarImageCache::instance()->cachedFile(address);
    // An address that is not http or https has no cached file and request() ignores it, so its
    // source stays empty.
    m_source = cached.isEmpty() ? QUrl() : QUrl::fromLocalFile(cached);
    if (cached.isEmpty())
        AvatarImageCache::instance()->request(address);
    emit changed();
}

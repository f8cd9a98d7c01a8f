#pragma once

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// Avatar images kept on disk, one file per address. Only http and https addresses are fetched:
// any other address the service names shows the initials.
class AvatarImageCache : public QObject
{
    Q_OBJECT
public:
    static AvatarImageCache *instance();

    static bool isFetchable(const QUrl &url);

    // The folder of the files; tests use their own.
    QString folder() const { return m_folder; }
    void setFolder(const QString &folder) { m_folder = folder; }

    // The cached file of an address, empty when it is not on disk yet.
    QString cachedFile(const QUrl &url) const;
    // Starts a download unless one runs; ready() follows when the file is there.
    void request(const QUrl &url);

signals:
    void ready(const QUrl &url, const QString &filePath);

private:
    explicit AvatarImageCache(QObject *parent = nullptr);
    ~AvatarImageCache() override;
    QString fileFor(const QUrl &url) const;
    void finished(QNetworkReply *reply, const QUrl &url);

    QString m_folder;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    QHash<QUrl, QNetworkReply *> m_running;
};

// One avatar's image: the cached file of its address once there is one.
class ContactAvatarImage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString avatarUrl READ avatarUrl WRITE setAvatarUrl NOTIFY changed)
    Q_PROPERTY(QUrl source READ source NOTIFY changed)

public:
    explicit ContactAvatarImage(QObject *parent = nullptr);

    QString avatarUrl() const { return m_avatarUrl; }
    void setAvatarUrl(const QString &url);
    QUrl source() const { return m_source; }

signals:
    void changed();

private:
    QString m_avatarUrl;
    QUrl m_source;
};

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

// Cancels one download; the reason becomes the download's failure.
class DownloadCancel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void cancel(const QString &reason);
    bool isCancelled() const { return m_cancelled; }
    const QString &reason() const { return m_reason; }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
    QString m_reason;
};

// The requests of self-update: the version check, the size probe and the installer download.
// None of them carries a token or any header of the client's own. Only http and https addresses
// are ever fetched.
class UpdateClient : public QObject
{
    Q_OBJECT
public:
    explicit UpdateClient(QObject *parent = nullptr);
    ~UpdateClient() override;

    // The fields of the version check's answer; a value of another type counts as absent.
    struct Offer
    {
        QString latestVersion;
        std::optional<QString> downloadUrl;
        std::optional<QString> apkUrl;
        std::optional<QString> apkZipUrl;
    };

    static bool isFetchable(const QString &address);

    // GET base address + "/check-update?platform=" + platform. None for any status but 200.
    // Throws NetworkError when no answer comes, AppError when the body is no JSON object or its
    // "latest_version" is no text.
    QCoro::Task<std::optional<Offer>> checkUpdate(QString platform);

    // HEAD: the "content-length" of a 200 answer as a decimal integer; 0 when it is absent, not a
    // number, negative, on any other status and on any error.
    QCoro::Task<qint64> fetchSize(QString address);

    using Progress = std::function<void(qint64 received, qint64 total)>;
    // GET into out, reporting each step (total 0 when the answer announces none). Only a 200
    // answer is written. Throws AppError: the cancel's reason, the status, a transport error or a
    // failed write.
    QCoro::Task<void> download(QString address, QIODevice *out, Progress progress,
                               std::shared_ptr<DownloadCancel> cancel);

private:
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

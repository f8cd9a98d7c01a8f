#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DownloadCancel;
class QTemporaryDir;
class UpdateClient;
class UpdatePlatform;

// The main window's self-update: the version check after the first chat-list load, the banner's
// offer with its size, and the download that is verified, started and ends the program.
//
// Each download is an attempt of its own: its own cancel handle and its own private folder. Only
// the current attempt changes the banner; one that was cancelled never starts anything, and its
// late failure leaves a newer download alone.
class SelfUpdate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window's state owns its SelfUpdate")
    Q_PROPERTY(bool isUpdateAvailable READ isUpdateAvailable NOTIFY changed)
    Q_PROPERTY(bool isDownloadingUpdate READ isDownloadingUpdate NOTIFY changed)
    Q_PROPERTY(double updateProgress READ updateProgress NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY changed)
    // The title and byte line as the banner draws them.
    Q_PROPERTY(QString shownTitle READ shownTitle NOTIFY changed)
    Q_PROPERTY(QString shownBytesText READ shownBytesText NOTIFY changed)

public:
    explicit SelfUpdate(QObject *parent = nullptr);
    ~SelfUpdate() override;

    bool isUpdateAvailable() const { return m_isUpdateAvailable; }
    bool isDownloadingUpdate() const { return m_isDownloadingUpdate; }
    double updateProgress() const { return m_updateProgress; }
    qint64 updateReceivedBytes() const { return m_updateReceivedBytes; }
    qint64 updateTotalBytes() const { return m_updateTotalBytes; }
    qint64 updateSize() const { return m_updateSize; }
    const std::optional<QString> &updateUrl() const { return m_updateUrl; }
    const std::optional<QString> &updateZipUrl() const { return m_updateZipUrl; }
    const std::shared_ptr<DownloadCancel> &updateCancel() const { return m_updateCancel; }
    // The folder of the running or last attempt; empty when there is none.
    QString attemptFolder() const;

    // The banner: its title, its button and, while downloading, "… из …".
    QString title() const;
    QString buttonText() const;
    QString bytesText() const;
    QString shownTitle() const { return keepSizesWhole(title()); }
    QString shownBytesText() const { return keepSizesWhole(bytesText()); }
    // The wide layout hides the banner while the list is collapsed to its avatars.
    Q_INVOKABLE static bool shownIn(bool narrowLayout, double listWidth);

    static QString formatBytes(qint64 bytes);
    // Each size's number and unit joined by a no-break space: a narrow card never puts the unit
    // on a line of its own.
    static QString keepSizesWhole(QString text);
    static QString bannerTitle(bool downloading, double progress, qint64 size);

    // The version check and the size probe; failures only reach the diagnostics.
    QCoro::Task<void> checkAppUpdate();
    // The banner's button: cancels the running download, or starts one.
    Q_INVOKABLE void pressButton();

    // Who starts the installer and ends the program; tests put in their own.
    std::shared_ptr<UpdatePlatform> platform;
    // The publisher an installer must be signed by; the build's pin unless a test sets another.
    QByteArray publisherFingerprint;
    // The arguments the installer is started with.
    static const QStringList installerArguments;

signals:
    void changed();
    // An attempt ended without starting anything (failed, or cancelled and done).
    void attemptEnded();

private:
    struct Attempt;

    QCoro::Task<qint64> fetchApkSize(QString address);
    QCoro::Task<void> startDownload(std::shared_ptr<Attempt> attempt);
    void setSize(qint64 size);

    bool m_isDownloadingUpdate = false;
    double m_updateProgress = 0;
    qint64 m_updateReceivedBytes = 0;
    qint64 m_updateTotalBytes = 0;
    qint64 m_updateSize = 0;
    std::shared_ptr<DownloadCancel> m_updateCancel;
    std::optional<QString> m_updateUrl;
    std::optional<QString> m_updateZipUrl;
    bool m_isUpdateAvailable = false;

    std::shared_ptr<UpdateClient> m_client;
    std::shared_ptr<Attempt> m_current; // the download running now, if any
    std::shared_ptr<Attempt> m_last;    // the attempt before, whose folder the next one removes
};

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

// The media half of one message bubble: when it asks the conversation for its file without a tap,
// the fetches and stops its taps start, the transfer progress it follows, the file size it shows,
// the pixel size of its image and the thumbnail of its video. The bubble fetches nothing itself:
// it asks through its request signals, and the conversation answers with a new version of the
// message (its local file) and its fetchFinished.
class BubbleMediaState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // MessageType ordinal: text 0, image 1, video 2, file 3, videoNote 4, voiceNote 5.
    Q_PROPERTY(int messageType READ messageType WRITE setMessageType NOTIFY inputChanged)
    Q_PROPERTY(QVariant messageId READ messageId WRITE setMessageId NOTIFY inputChanged)
    Q_PROPERTY(QVariant tempId READ tempId WRITE setTempId NOTIFY inputChanged)
    Q_PROPERTY(QString fileId READ fileId WRITE setFileId NOTIFY inputChanged)
    Q_PROPERTY(QString localFile READ localFile WRITE setLocalFile NOTIFY inputChanged)
    Q_PROPERTY(QVariant fileSize READ fileSizeValue WRITE setFileSizeValue NOTIFY inputChanged)
    Q_PROPERTY(bool autoDownload READ autoDownload WRITE setAutoDownload NOTIFY inputChanged)
    Q_PROPERTY(QVariant transferProgress READ transferProgress WRITE setTransferProgress NOTIFY progressChanged)
    Q_PROPERTY(int status READ status WRITE setStatus NOTIFY inputChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY inputChanged)

    // What the previews read; `changed` is their rebuild.
    Q_PROPERTY(bool downloadActive READ downloadActive NOTIFY changed)
    Q_PROPERTY(bool needsManualDownload READ needsManualDownload NOTIFY changed)
    Q_PROPERTY(qint64 resolvedFileSize READ resolvedFileSize NOTIFY changed)
    Q_PROPERTY(bool tooLarge READ tooLarge NOTIFY changed)
    Q_PROPERTY(int mediaWidth READ mediaWidth NOTIFY changed)
    Q_PROPERTY(int mediaHeight READ mediaHeight NOTIFY changed)
    Q_PROPERTY(bool hasLocalFile READ hasExistingLocalFile NOTIFY changed)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY changed)
    Q_PROPERTY(bool isUploading READ isUploading NOTIFY changed)
    Q_PROPERTY(QString thumbnailUrl READ thumbnailUrl NOTIFY changed)
    Q_PROPERTY(QString messageKeyId READ messageKeyId NOTIFY changed)
    // The picture or video box in each layout: follows the size once it is read.
    Q_PROPERTY(QSizeF wideBox READ wideBox NOTIFY changed)
    Q_PROPERTY(QSizeF narrowBox READ narrowBox NOTIFY changed)

public:
    explicit BubbleMediaState(QObject *parent = nullptr);
    ~BubbleMediaState() override;

    void classBegin() override {}
    void componentComplete() override;

    static constexpr qint64 maxAutoDownloadBytes = 20971520;

    int messageType() const { return m_type; }
    void setMessageType(int type);
    QVariant messageId() const { return m_id; }
    void setMessageId(const QVariant &id);
    QVariant tempId() const { return m_tempId; }
    void setTempId(const QVariant &id);
    QString fileId() const { return m_fileId; }
    void setFileId(const QString &fileId);
    QString localFile() const { return m_localFile; }
    void setLocalFile(const QString &path);
    std::optional<qint64> fileSize() const { return m_fileSize; }
    QVariant fileSizeValue() const;
    void setFileSizeValue(const QVariant &size);
    bool autoDownload() const { return m_autoDownload; }
    void setAutoDownload(bool autoDownload);
    QVariant transferProgress() const;
    void setTransferProgress(const QVariant &progress);
    std::optional<double> progress() const { return m_progress; }
    int status() const { return m_status; }
    void setStatus(int status);
    QString text() const { return m_text; }
    void setText(const QString &text);

    bool downloadActive() const { return m_downloadActive; }
    bool needsManualDownload() const { return m_needsManualDownload; }
    qint64 resolvedFileSize() const { return m_resolvedFileSize; }
    bool tooLarge() const { return m_resolvedFileSize > maxAutoDownloadBytes; }
    int mediaWidth() const { return m_mediaWidth; }
    int mediaHeight() const { return m_mediaHeight; }
    bool hasExistingLocalFile() const;
    bool isDownloading() const;
    bool isUploading() const { return m_status == 0 || m_status == 1; }
    bool isNote() const { return m_type == 4 || m_type == 5; }
    QString messageKeyId() const;
    QString thumbnailUrl() const;

    // --- taps ---
    Q_INVOKABLE void handleDownload();
    Q_INVOKABLE void handleStopDownload();
    Q_INVOKABLE void resolveFileSize();
    // A list that reuses the bubble for another message: everything learnt of the last one is
    // dropped, and the new one starts as a fresh bubble would.
    Q_INVOKABLE void restart();
    // The conversation's answer to a fetch of this file id, however it went.
    Q_INVOKABLE void fetchFinished(const QString &fileId);

    // --- what the previews compute ---
    Q_INVOKABLE static QUrl fileUrl(const QString &path) { return QUrl::fromLocalFile(path); }
    Q_INVOKABLE static QString formatBytes(double bytes);
    // The picture or video box by source proportions and window width.
    Q_INVOKABLE static QSizeF boxSize(double sourceWidth, double sourceHeight, bool isWide);
    Q_INVOKABLE QSizeF mediaBox(bool isWide) const;
    QSizeF wideBox() const { return mediaBox(true); }
    QSizeF narrowBox() const { return mediaBox(false); }
    // The ring's chip text and percentage for a total and a fraction done.
    Q_INVOKABLE static QString transferredText(double total, double fraction);
    Q_INVOKABLE static QString percentText(double fraction);

    // Opens the local file with the desktop's handler, unless it could run as a program
    // (executables, scripts, desktop entries), which is only logged. Nothing is shown.
    Q_INVOKABLE void openFile();
    static QCoro::Task<bool> openLocalFile(QString path);
    // Whether the desktop's handler would run the file as a program.
    static bool mayRunAsProgram(const QString &path);

    // The pixel size of an image file, read from its header off the interface thread.
    static QCoro::Task<std::optional<QSize>> getImageDimensions(QString path);

    // Tests shorten it.
    static std::chrono::milliseconds &thumbnailDelay();
    // The thumbnail program: ffmpeg beside the executable, else on the search path.
    static std::function<QString()> &ffmpegProgram();
    static constexpr std::chrono::seconds ffmpegLimit{30};

signals:
    void inputChanged();
    void progressChanged();
    void changed();
    void downloadRequested();
    void ensureLocalFileRequested();
    void stopDownloadRequested();
    // A thumbnail attempt ended (made or not); for tests.
    void thumbnailAttempted();

private:
    struct Snapshot
    {
        int status = 2;
        QString text;
        QString localFile;
        bool localExists = false;
        std::optional<qint64> fileSize;
    };
    Snapshot snapshot() const;
    void scheduleUpdate();
    void start();
    void update();
    void checkAutoDownload();
    QCoro::Task<void> startDownload();
    void onProgressUpdated();
    void computeNeedsManualDownload(std::optional<qint64> size);
    void generateVideoThumbnail();
    QCoro::Task<void> makeThumbnail();
    QCoro::Task<void> loadImageDimensionsFromFile(QString path);
    void rebuild() { emit changed(); }

    int m_type = 0;
    QVariant m_id;
    QVariant m_tempId;
    QString m_fileId;
    QString m_localFile;
    std::optional<qint64> m_fileSize;
    bool m_autoDownload = true;
    std::optional<double> m_progress;
    int m_status = 2;
    QString m_text;

    bool m_started = false;
    bool m_updateScheduled = false;
    Snapshot m_last;

    bool m_downloadActive = false;
    bool m_needsManualDownload = false;
    qint64 m_resolvedFileSize = 0;
    int m_mediaWidth = 0;
    int m_mediaHeight = 0;
    bool m_thumbnailRunning = false;
    // Advanced by a restart: work begun for an earlier message leaves the bubble alone.
    quint64 m_generation = 0;
};

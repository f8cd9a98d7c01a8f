#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class MediaPlayback;

// The full-window viewer of a conversation's pictures and videos: which page shows, the one video
// controller of the current page (made, loaded and played at once without looping, released when
// the page changes or the viewer goes), the overlays, the keys, the long press's speed and the
// orientation request.
class MediaViewerState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Each a map of "path" (text) and "isVideo" (bool).
    Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY itemsChanged)
    Q_PROPERTY(int initialIndex READ initialIndex WRITE setInitialIndex NOTIFY itemsChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(bool showControls READ showControls NOTIFY changed)
    Q_PROPERTY(bool isLandscape READ isLandscape NOTIFY changed)
    Q_PROPERTY(QString videoError READ videoError NOTIFY changed)
    Q_PROPERTY(bool hasVideoError READ hasVideoError NOTIFY changed)
    Q_PROPERTY(bool hasController READ hasController NOTIFY changed)
    Q_PROPERTY(bool videoReady READ videoReady NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
    Q_PROPERTY(qint64 position READ position NOTIFY changed)
    Q_PROPERTY(qint64 duration READ duration NOTIFY changed)
    Q_PROPERTY(double speed READ speed NOTIFY changed)
    Q_PROPERTY(double aspectRatio READ aspectRatio NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    // The VideoOutput that shows the current video.
    Q_PROPERTY(QObject *videoOutput READ videoOutput WRITE setVideoOutput NOTIFY changed)

public:
    explicit MediaViewerState(QObject *parent = nullptr);
    ~MediaViewerState() override;

    void classBegin() override {}
    void componentComplete() override;

    QVariantList items() const { return m_items; }
    void setItems(const QVariantList &items);
    int initialIndex() const { return m_initialIndex; }
    void setInitialIndex(int index);
    int currentIndex() const { return m_currentIndex; }
    bool showControls() const { return m_showControls; }
    bool isLandscape() const { return m_isLandscape; }
    QString videoError() const { return m_videoError.value_or(QString()); }
    bool hasVideoError() const { return m_videoError.has_value(); }
    bool hasController() const { return m_controller != nullptr; }
    bool videoReady() const;
    bool isPlaying() const;
    qint64 position() const;
    qint64 duration() const;
    double speed() const;
    double aspectRatio() const;
    QString timeText() const { return format(position()) + u" / " + format(duration()); }
    QObject *videoOutput() const { return m_videoOutput; }
    void setVideoOutput(QObject *output);

    Q_INVOKABLE QString pathAt(int index) const;
    Q_INVOKABLE bool isVideoAt(int index) const;
    Q_INVOKABLE QUrl urlAt(int index) const { return QUrl::fromLocalFile(pathAt(index)); }
    // The size a picture is decoded at to fill a bound (twice the page, for zooming): its own
    // size, or less when it is larger than the bound, never more (a scaled-up decode costs time
    // and memory and shows nothing finer). The bound itself when the file's size cannot be read.
    Q_INVOKABLE QSize pictureSourceSize(int index, double boundWidth, double boundHeight) const;
    // A quick first decode of a large JPEG, an eighth of its size, which its decoder makes
    // without decoding the whole picture; shown until the full decode is there. Empty when the
    // picture needs none.
    Q_INVOKABLE QSize picturePreviewSize(int index, double boundWidth, double boundHeight) const;
    // A small picture is decoded in the frame that shows it: its decode takes less than the trip
    // to the loader's thread and back. Anything larger, or unreadable, is decoded off this thread.
    Q_INVOKABLE bool pictureDecodesAtOnce(int index) const;
    static constexpr qint64 atOncePixels = 1'000'000;

    // The pager moved to a page.
    Q_INVOKABLE void pageChanged(int index);
    Q_INVOKABLE void toggleUI();
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void seekTo(double positionMs);
    Q_INVOKABLE void longPress();
    Q_INVOKABLE void toggleOrientation();
    // A key went down: Space, Left or Right; answers whether it was taken.
    Q_INVOKABLE bool handleKey(int key);
    // The fallback's button: the file, when its content is a video, in the system's player.
    Q_INVOKABLE void openExternally(const QString &path);
    // The viewer goes: the controller is released and portrait asked for again.
    Q_INVOKABLE void close();

    // minutes within the hour and seconds, two digits each: 65 s "01:05", 3725 s "02:05".
    static QString format(qint64 ms);
    static constexpr qint64 keyStepMs = 5000;

    // The orientations asked for, recorded: a desktop window keeps its own.
    enum class Orientation
    {
        landscape,
        portrait
    };
    std::function<void(Orientation)> requestOrientation;
    QList<Orientation> orientationRequests() const { return m_orientationRequests; }
    MediaPlayback *controller() const { return m_controller.get(); }

signals:
    void itemsChanged();
    void changed();
    // The current video's controller was initialised (or failed); for tests.
    void videoInitialized();

private:
    QCoro::Task<void> initVideoIfNeeded(int index);
    struct PictureInfo
    {
        QSize size;      // invalid when unreadable
        bool jpeg = false;
    };
    // Read from the file's header once per page.
    const PictureInfo &pictureInfo(int index) const;
    void releaseController();

    QVariantList m_items;
    int m_initialIndex = 0;
    int m_currentIndex = 0;
    bool m_showControls = true;
    bool m_isLandscape = false;
    bool m_started = false;
    bool m_open = true;
    std::optional<QString> m_videoError;
    std::unique_ptr<MediaPlayback> m_controller;
    QPointer<MediaPlayback> m_leaving; // released, still holding the view
    QPointer<QObject> m_videoOutput;
    quint64 m_generation = 0;
    QList<Orientation> m_orientationRequests;
    mutable QHash<int, PictureInfo> m_pictures;
};

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class QAudioOutput;
class QMediaPlayer;

// Playback of one local audio or video file at a time: the platform's player for the voice-note
// and video-note players and the media viewer. It sits over Qt Multimedia (QMediaPlayer with its
// own QAudioOutput, pictures into whatever video output a view hands it) and adds what those
// callers need and Qt leaves out: a load that can be awaited and fails with the back end's text,
// an "initialised" flag that stays set for the source once it has loaded, looping as a flag, and
// reports of the playing state that tell a stop from the end of the media.
//
// It belongs to the platform layer (in zv_core, which links Qt Multimedia for it) because it is
// the system's audio and video playback and holds no view: the views hand it their VideoOutput.
// Qt's default GStreamer back end is the one meant; the FFmpeg one of Qt 6.4 crashes without an
// audio device and ignores looping. Everything runs on the interface thread; the back end decodes
// on threads of its own.
class MediaPlayback : public QObject
{
    Q_OBJECT

public:
    enum class Report
    {
        playing,
        paused,
        stopped,
        completed
    };
    Q_ENUM(Report)

    explicit MediaPlayback(QObject *parent = nullptr);
    ~MediaPlayback() override;

    // Gives a playback up without stalling the interface thread. Tearing down a video that plays,
    // or handing its video output to another playback, waits for the frame the back end is
    // handing this very thread (some 300 ms); a paused one lets go at once. So one that plays is
    // paused and torn down releaseDelay later: it is answered, and holds its video output until
    // it is destroyed. Nothing of it is reported any more.
    static MediaPlayback *release(std::unique_ptr<MediaPlayback> playback);
    std::chrono::milliseconds releaseDelay{100};

    // The file at the path becomes the source (only when it is not the source already, so that
    // a paused file resumes), and the task ends once its length and streams are known. It fails
    // with AppError carrying the back end's text when the file cannot be played, does not load
    // within loadTimeout, is replaced by another source first, or the playback is released.
    QCoro::Task<void> load(QString path);
    // The same, answering the failure's text instead of throwing it; none once loaded.
    QCoro::Task<std::optional<QString>> tryLoad(QString path);
    // The same without waiting; an empty path clears the source.
    void setSource(const QString &path);
    const QString &source() const { return m_source; }

    // The source has loaded (stays true for it, also after an error in playback).
    bool isInitialized() const { return m_initialized; }
    bool isPlaying() const;
    // Milliseconds; 0 while unknown.
    qint64 duration() const;
    qint64 position() const;
    QSize videoSize() const { return m_videoSize; }
    bool isLooping() const { return m_looping; }
    double speed() const;
    // The text of the last failure of the current source; empty while there is none.
    const QString &errorText() const { return m_errorText; }

    // After a failure of the source, opens it again first.
    void play();
    void pause();
    // Pauses a loaded source so that its first picture shows (a stopped one shows none). The back
    // end drops a picture that the interface thread is too busy to take within 300 ms, and a
    // paused video sends no other: while none has reached the view, it is asked for again every
    // pictureRetryDelay, three times at most.
    void showFirstPicture();
    void stop();
    void seek(qint64 positionMs);
    void setLooping(bool looping);
    void setSpeed(double speed);

    // A QML VideoOutput, a QVideoSink or any output Qt Multimedia takes; nullptr for none.
    void setVideoOutput(QObject *output);
    QObject *videoOutput() const { return m_videoOutput; }

    std::chrono::milliseconds loadTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds pictureRetryDelay{std::chrono::seconds(1)};
    // Whether the video output holds a picture now.
    bool hasPicture() const;

signals:
    void stateReported(MediaPlayback::Report report);
    void durationChanged(qint64 ms);
    void positionChanged(qint64 ms);
    void initializedChanged();
    void videoSizeChanged();
    void errorOccurred(const QString &text);
    // After each of the above, and after a change of looping or speed.
    void changed();

private:
    // Resumes, on a later turn of the event loop, every load waiting for the current source.
    void settle();
    void onMediaStatus(int status);
    void onPlaybackState(int state);
    void onError(const QString &text);
    void readVideoSize();
    void onPictureTimer();

    struct Waiter;
    class SettledAwaiter;

    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_audio = nullptr;
    QPointer<QObject> m_videoOutput;
    QString m_source;
    QString m_errorText;
    QSize m_videoSize;
    bool m_initialized = false;
    bool m_settled = true;
    bool m_looping = false;
    bool m_endReported = false;
    // Counts the sources set; a load waits for its own.
    quint64 m_generation = 0;
    QTimer m_loadTimer;
    QTimer m_pictureTimer;
    int m_pictureTries = 0;
    std::vector<std::coroutine_handle<>> m_waiters;
    // Cleared on release, so that a load resumed after it knows.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

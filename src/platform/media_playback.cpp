/*
 * Wraps a QMediaPlayer and its own audio output so a caller can set a local file, await its
 * loading as a coroutine, and get reports of playing, pausing, stopping and reaching the end.
 * setSource bumps a generation counter and clears the settled flag. load then parks its coroutine
 * in m_waiters until settle() runs, which happens on a loaded status, an error, the load timer,
 * the next setSource, or destruction. The resumed load checks the shared alive flag and the
 * generation to tell these cases apart. Player signals feed onMediaStatus, onPlaybackState and
 * onError, which keep the initialised, error and end flags and re-emit through changed().
 */
#include "platform/media_playback.h"

#include "core/app_error.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

using namespace Qt::StringLiterals;

// Ready at once when nothing is loading; otherwise parked until settle() resumes it. It never
// touches the playback after the suspension: the playback may be gone by then.
class MediaPlayback::SettledAwaiter
{
public:
    explicit SettledAwaiter(MediaPlayback *playback) : m_playback(playback) {}
    // When setSource left the source settled (an empty path, or a load already over), the awaiting
    // coroutine goes on without suspending.
    bool await_ready() const noexcept { return m_playback->m_settled; }
    // The handle is not resumed here: settle() resumes it through the event loop.
    void await_suspend(std::coroutine_handle<> handle) { m_playback->m_waiters.push_back(handle); }
    void await_resume() const noexcept {}

private:
    MediaPlayback *m_playback;
};

MediaPlayback::MediaPlayback(QObject *parent)
    : QObject(parent), m_player(new QMediaPlayer(this)), m_audio(new QAudioOutput(this))
{
    m_player->setAudioOutput(m_audio);
    m_loadTimer.setSingleShot(true);
    // The timer is started by setSource with loadTimeout; the guard leaves a source that has
    // settled meanwhile untouched.
    connect(&m_loadTimer, &QTimer::timeout, this, [this] {
        if (!m_settled)
            onError(u"the file did not load in time"_s);
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { onMediaStatus(status); });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { onPlaybackState(state); });
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) { onError(text); });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        emit durationChanged(ms);
        emit changed();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        emit positionChanged(ms);
        emit changed();
    });
    // The resolution can arrive after the load settled, so it is read again on each metadata
    // change as well as at load.
    connect(m_player, &QMediaPlayer::metaDataChanged, this, &MediaPlayback::readVideoSize);
    m_pictureTimer.setSingleShot(true);
    connect(&m_pictureTimer, &QTimer::timeout, this, &MediaPlayback::onPictureTimer);
    connect(m_player, &QMediaPlayer::playbackRateChanged, this, &MediaPlayback::changed);
}

MediaPlayback::~MediaPlayback()
{
    *m_alive = false;
    settle();
    // Disconnected so that the player's own teardown cannot call back into this half-destroyed
    // object.
    m_player->disconnect(this);
    if (m_videoOutput) {
        m_videoOutput->disconnect(this);
        // Let go of the view first, for the playback that takes it next.
        m_player->setVideoOutput(nullptr);
    }
    // Deleted here, while the other members still exist, rather than among the children QObject
    // deletes afterwards.
    delete m_player;
}

MediaPlayback *MediaPlayback::release(std::unique_ptr<MediaPlayback> playback)
{
    if (!playback)
        return nullptr;
    // Drops every connection from this object's signals, so callers hear nothing more from it.
    playback->disconnect();
    MediaPlayback *released = playback.release();
    // A playback that is not playing is deleted at once and nullptr is returned; a playing one is
    // paused and deleted by a timer owned by itself, releaseDelay (100 ms by default) later, and
    // the still-live pointer is returned.
    if (!released->isPlaying()) {
        delete released;
        return nullptr;
    }
    released->pause();
    QTimer::singleShot(released->releaseDelay, released, [released] { delete released; });
    return released;
}

QCoro::Task<void> MediaPlayback::load(QString path)
{
    if (path.isEmpty())
        throw AppError(u"no file to play"_s);
    // Copied before the suspension because this object may be destroyed while the load waits.
    const std::shared_ptr<bool> alive = m_alive;
    setSource(path);
    // Read after setSource: when the path is already the source, no new generation starts and the
    // load waits for the one in progress, or ends at once if it settled.
    const quint64 generation = m_generation;
    co_await SettledAwaiter(this);
    // The alive check comes first, since the generation and error text belong to an object that
    // may be gone.
    if (!*alive)
        throw AppError(u"the playback was released"_s);
    if (m_generation != generation)
        throw AppError(u"another file replaced this one"_s);
    if (!m_errorText.isEmpty())
        throw AppError(m_errorText);
}

// Any failure that is neither AppError nor std::exception still propagates; success gives nullopt.
QCoro::Task<std::optional<QString>> MediaPlayback::tryLoad(QString path)
{
    std::optional<QString> failure;
    try {
        co_await load(path);
    } catch (const AppError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    co_return failure;
}

void MediaPlayback::setSource(const QString &path)
{
    const bool same = path == m_source;
    // The same file stays loaded (and where it was) unless it failed.
    if (same && (m_errorText.isEmpty() || !m_settled))
        return;
    // Kept so that initializedChanged is emitted only when the flag actually drops from true.
    const bool wasInitialized = m_initialized;
    m_source = path;
    m_errorText.clear();
    m_initialized = false;
    m_endReported = false;
    if (m_videoSize.isValid()) {
        m_videoSize = QSize();
        emit videoSizeChanged();
    }
    // Bumping the generation before settle() makes every load still waiting see a different
    // generation when it resumes.
    ++m_generation;
    // Loads of the old source end with "replaced".
    settle();
    // An empty path counts as settled at once and starts no load timer.
    m_settled = path.isEmpty();
    if (!m_settled)
        m_loadTimer.start(loadTimeout);
    if (same)
        m_player->setSource(QUrl()); // Qt ignores a source set again
    // A non-empty path is always taken as a local file.
    m_player->setSource(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
    if (wasInitialized)
        emit initializedChanged();
    emit changed();
}

bool MediaPlayback::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 MediaPlayback::duration() const
{
    return m_player->duration();
}

qint64 MediaPlayback::position() const
{
    return m_player->position();
}

double MediaPlayback::speed() const
{
    return m_player->playbackRate();
}

void MediaPlayback::play()
{
    // Without a source there is nothing to play.
    if (m_source.isEmpty())
        return;
    // A file that failed is opened again: playing it once more is a new try.
    if (!m_errorText.isEmpty() && m_settled)
        setSource(m_source);
    m_player->play();
}

void MediaPlayback::pause()
{
    m_player->pause();
}

void MediaPlayback::stop()
{
    m_player->stop();
}

void MediaPlayback::showFirstPicture()
{
    // Only a loaded source that is not playing is handled; pausing also takes a stopped player to
    // a paused one.
    if (!m_initialized || isPlaying())
        return;
    pause();
    m_pictureTries = 0;
    m_pictureTimer.start(pictureRetryDelay);
}

bool MediaPlayback::hasPicture() const
{
    // The output is either a QVideoSink itself or an object that exposes one through a "videoSink"
    // property; with neither, there is no picture.
    auto *sink = qobject_cast<QVideoSink *>(m_videoOutput.data());
    if (!sink && m_videoOutput)
        sink = m_videoOutput->property("videoSink").value<QVideoSink *>();
    return sink && sink->videoFrame().isValid();
}

void MediaPlayback::onPictureTimer()
{
    // Each firing increments the count first, so firings 1 to 3 seek and the fourth stops: with
    // the default one-second delay, seeks come about 1, 2 and 3 s after showFirstPicture.
    if (!m_initialized || isPlaying() || hasPicture() || ++m_pictureTries > 3)
        return;
    // A seek while paused makes the back end send the picture at that place again; a seek to
    // where it already is is skipped, so it moves on by a millisecond (the same picture).
    seek(position() + 1);
    m_pictureTimer.start(pictureRetryDelay);
}

void MediaPlayback::seek(qint64 positionMs)
{
    // A negative position is clamped to 0.
    m_player->setPosition(qMax<qint64>(0, positionMs));
}

void MediaPlayback::setLooping(bool looping)
{
    // Unchanged values return early, so changed() follows only a real change.
    if (m_looping == looping)
        return;
    m_looping = looping;
    m_player->setLoops(looping ? QMediaPlayer::Infinite : QMediaPlayer::Once);
    emit changed();
}

void MediaPlayback::setSpeed(double speed)
{
    m_player->setPlaybackRate(speed);
}

void MediaPlayback::setVideoOutput(QObject *output)
{
    if (m_videoOutput == output)
        return;
    // The old output's destroyed connection is dropped so that its later destruction does not
    // detach the new output from the player.
    if (m_videoOutput)
        m_videoOutput->disconnect(this);
    m_videoOutput = output;
    m_player->setVideoOutput(output);
    if (output) {
        // A view may go before the playback.
        connect(output, &QObject::destroyed, this, [this] { m_player->setVideoOutput(nullptr); });
    }
}

void MediaPlayback::settle()
{
    m_settled = true;
    m_loadTimer.stop();
    // The list is emptied before any resume, so a resumed load that starts another one registers
    // in a fresh list.
    for (std::coroutine_handle<> handle : std::exchange(m_waiters, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void MediaPlayback::onMediaStatus(int status)
{
    switch (QMediaPlayer::MediaStatus(status)) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::EndOfMedia:
        // Whichever of these statuses comes first marks the load done, once per source and only
        // without an error.
        if (!m_initialized && m_errorText.isEmpty() && !m_source.isEmpty()) {
            m_initialized = true;
            readVideoSize();
            settle();
            emit initializedChanged();
            emit changed();
        }
        // Reports the end only when the player had already stopped there; when the stop comes
        // later, onPlaybackState reports it instead.
        if (status == QMediaPlayer::EndOfMedia && m_player->playbackState() == QMediaPlayer::StoppedState &&
            !m_endReported) {
            m_endReported = true;
            emit stateReported(Report::completed);
            emit changed();
        }
        break;
    case QMediaPlayer::InvalidMedia:
        // An error text already set is kept rather than replaced by this general one.
        if (m_errorText.isEmpty())
            onError(u"the file cannot be played"_s);
        break;
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::LoadingMedia:
        break;
    }
}

void MediaPlayback::onPlaybackState(int state)
{
    // Every state change is reported; a stop at the end of the media becomes completed, and the
    // flag set then keeps onMediaStatus from reporting it again.
    Report report = Report::stopped;
    switch (QMediaPlayer::PlaybackState(state)) {
    case QMediaPlayer::PlayingState:
        // Cleared on playing so that the next end is reported again.
        m_endReported = false;
        report = Report::playing;
        break;
    case QMediaPlayer::PausedState:
        report = Report::paused;
        break;
    case QMediaPlayer::StoppedState:
        if (m_player->mediaStatus() == QMediaPlayer::EndOfMedia) {
            m_endReported = true;
            report = Report::completed;
        }
        break;
    }
    emit stateReported(report);
    emit changed();
}

void MediaPlayback::onError(const QString &text)
{
    // An empty text from the back end becomes the general one, so errorText is never empty after a
    // failure.
    m_errorText = text.isEmpty() ? u"the file cannot be played"_s : text;
    // Only a pending load is settled; an error while a loaded file plays leaves m_initialized set.
    if (!m_settled)
        settle();
    emit errorOccurred(m_errorText);
    emit changed();
}

void MediaPlayback::readVideoSize()
{
    const QSize size = m_player->metaData().value(QMediaMetaData::Resolution).toSize();
    // An invalid size is ignored, so the last valid one stays until setSource clears it.
    if (size == m_videoSize || !size.isValid())
        return;
    m_videoSize = size;
    emit videoSizeChanged();
    emit changed();
}

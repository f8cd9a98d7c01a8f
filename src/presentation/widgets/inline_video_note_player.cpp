/*
 * Plays a video note inline and makes sure only one note plays at a time. ActiveVideoPathNotifier
 * holds the path of the note now playing; each started player listens to it and pauses when
 * another path takes over. A player loads its file through a MediaPlayback controller after a
 * staggered delay. m_generation drops a load that a newer path or a release outlived, and a
 * controller being released keeps the video output until it is destroyed.
 */
#include "presentation/widgets/inline_video_note_player.h"

#include "presentation/qml_singleton.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

ActiveVideoPathNotifier *ActiveVideoPathNotifier::instance()
{
    return processSingleton<ActiveVideoPathNotifier>();
}

ActiveVideoPathNotifier *ActiveVideoPathNotifier::create(QQmlEngine *, QJSEngine *)
{
    return sharedWithQml<ActiveVideoPathNotifier>();
}

void ActiveVideoPathNotifier::setValue(const QString &path)
{
    // Setting the same path again emits nothing, so listeners react only to a real change of
    // player.
    if (m_value == path)
        return;
    m_value = path;
    emit valueChanged();
}

InlineVideoNotePlayerState::InlineVideoNotePlayerState(QObject *parent) : QObject(parent)
{
    m_initTimer.setSingleShot(true);
    connect(&m_initTimer, &QTimer::timeout, this, [this] { initVideo(); });
}

InlineVideoNotePlayerState::~InlineVideoNotePlayerState()
{
    m_initTimer.stop();
    // Disconnected first, so clearing the active path below does not call back into this dying
    // object.
    activeVideoPathNotifier()->disconnect(this);
    detachController();
    if (!m_videoPath.isEmpty() && activeVideoPathNotifier()->value() == m_videoPath)
        activeVideoPathNotifier()->setValue(QString());
}

int InlineVideoNotePlayerState::staggerStep(const QString &path)
{
    // FNV-1a over the UTF-16 units: the same step for the same path in every run.
    quint32 hash = 2166136261u;
    for (const QChar c : path) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    // The step is in 0 to 5, spreading the starts of several notes over six delays.
    return int(hash % 6);
}

std::chrono::milliseconds InlineVideoNotePlayerState::initDelay(const QString &path, const Delays &delays)
{
    // For example, with first 100 ms and step 50 ms, a path at step 3 waits 250 ms.
    return delays.first + staggerStep(path) * delays.step;
}

void InlineVideoNotePlayerState::start()
{
    // A second call would connect the notifier twice and restart the timer.
    if (m_started)
        return;
    m_started = true;
    connect(activeVideoPathNotifier(), &ActiveVideoPathNotifier::valueChanged, this,
            &InlineVideoNotePlayerState::onActiveVideoChanged);
    initVideoWithDelay();
}

void InlineVideoNotePlayerState::initVideoWithDelay()
{
    if (!m_videoPath.isEmpty())
        m_initTimer.start(initDelay(m_videoPath, delays));
}

QCoro::Task<void> InlineVideoNotePlayerState::initVideo()
{
    // m_isInitializing stops a second load while one runs; setVideoPath() clears it when it moves
    // to another path.
    if (m_videoPath.isEmpty() || !QFileInfo::exists(m_videoPath) || m_isInitializing)
        co_return;
    // The object may be destroyed during the co_await; the guarded pointer and the generation copy
    // are checked once it resumes.
    QPointer<InlineVideoNotePlayerState> self(this);
    const quint64 generation = ++m_generation;
    ++m_initCount;
    m_isInitializing = true;
    m_initError.reset();
    detachController();
    m_controller = std::make_unique<MediaPlayback>();
    attachVideoOutput();
    connect(m_controller.get(), &MediaPlayback::changed, this, &InlineVideoNotePlayerState::videoListener);
    emit changed();

    const std::optional<QString> failure = co_await m_controller->tryLoad(m_videoPath);
    // Released, or another path took over while this one loaded.
    if (!self || generation != m_generation)
        co_return;
    m_isInitializing = false;
    if (!failure) {
        m_initError.reset();
        m_controller->showFirstPicture();
    } else {
        m_initError = failure;
        // A failed load keeps its error and releases the controller, so isInitialized() is false
        // afterwards.
        detachController();
    }
    emit changed();
}

void InlineVideoNotePlayerState::videoListener()
{
    const bool playing = m_controller->isPlaying();
    // Only the change from playing to stopped of a loaded controller frees the active path;
    // m_wasPlaying keeps the previous state for this check.
    if (m_controller->isInitialized() && m_wasPlaying && !playing) {
        m_isActive = false;
        if (activeVideoPathNotifier()->value() == m_videoPath)
            activeVideoPathNotifier()->setValue(QString());
    }
    m_wasPlaying = playing;
    emit changed();
}

void InlineVideoNotePlayerState::togglePlay()
{
    if (!isInitialized())
        return;
    if (m_controller->isPlaying()) {
        m_controller->pause();
        m_isActive = false;
        if (activeVideoPathNotifier()->value() == m_videoPath)
            activeVideoPathNotifier()->setValue(QString());
    } else {
        // The path is claimed before play(): the other players pause in onActiveVideoChanged(),
        // while this one sees its own path and stays as it is.
        activeVideoPathNotifier()->setValue(m_videoPath);
        m_controller->setLooping(true);
        m_controller->play();
        m_isActive = true;
    }
    emit changed();
}

void InlineVideoNotePlayerState::onActiveVideoChanged()
{
    if (!m_controller || m_videoPath == activeVideoPathNotifier()->value())
        return;
    if (m_controller->isPlaying())
        m_controller->pause();
    m_isActive = false;
    emit changed();
}

bool InlineVideoNotePlayerState::keepsControllerFor(const QString &newPath) const
{
    if (!isInitialized())
        return false;
    const QFileInfo oldFile(m_videoPath);
    const QFileInfo newFile(newPath);
    // An existing file of the same size is taken as the same note, so the loaded controller plays
    // on.
    return oldFile.exists() && newFile.exists() && oldFile.size() == newFile.size();
}

void InlineVideoNotePlayerState::setVideoPath(const QString &path)
{
    // Before start() the path is only stored; start() schedules the first load.
    if (!m_started) {
        if (m_videoPath != path) {
            m_videoPath = path;
            emit changed();
        }
        return;
    }
    // An empty path after a real one keeps the note as it is.
    if ((path.isEmpty() && !m_videoPath.isEmpty()) || path == m_videoPath)
        return;
    const QString oldPath = m_videoPath;
    if (keepsControllerFor(path)) {
        // The same note under a new name (a copy of the same length): it plays on.
        m_videoPath = path;
        if (activeVideoPathNotifier()->value() == oldPath)
            activeVideoPathNotifier()->setValue(path);
        emit changed();
        return;
    }
    m_initTimer.stop();
    detachController();
    m_isActive = false;
    m_wasPlaying = false;
    // A set-up of the old path still under way no longer holds the new one back.
    m_isInitializing = false;
    m_initError.reset();
    // The new generation makes a load of the old path, still awaiting, discard its result.
    ++m_generation;
    m_videoPath = path;
    if (!oldPath.isEmpty() && activeVideoPathNotifier()->value() == oldPath)
        activeVideoPathNotifier()->setValue(QString());
    // Unlike start(), a new path loads at once with no stagger delay.
    initVideo();
    emit changed();
}

void InlineVideoNotePlayerState::setVideoOutput(QObject *output)
{
    if (m_videoOutput == output)
        return;
    m_videoOutput = output;
    // While a released controller still holds the view, the output is handed over only when that
    // controller is destroyed.
    if (m_controller && !m_leaving)
        m_controller->setVideoOutput(output);
    emit changed();
}

void InlineVideoNotePlayerState::detachController()
{
    if (!m_controller)
        return;
    // Disconnected first, so the released controller's signals no longer reach videoListener().
    m_controller->disconnect(this);
    MediaPlayback *leaving = MediaPlayback::release(std::move(m_controller));
    if (leaving) {
        m_leaving = leaving;
        // The view goes to the controller of the moment once the old one has let go of it (and
        // no other released one still holds it).
        connect(leaving, &QObject::destroyed, this, [this] {
            if (m_controller && !m_leaving)
                m_controller->setVideoOutput(m_videoOutput);
        });
    }
}

void InlineVideoNotePlayerState::attachVideoOutput()
{
    if (!m_leaving)
        m_controller->setVideoOutput(m_videoOutput);
}

double InlineVideoNotePlayerState::progress() const
{
    if (!isInitialized())
        return 0.0;
    const qint64 length = m_controller->duration();
    // A duration below 1 gives 0 rather than a division by zero: position 1500 of 6000 gives 0.25.
    return length < 1 ? 0.0 : qBound(0.0, double(m_controller->position()) / double(length), 1.0);
}

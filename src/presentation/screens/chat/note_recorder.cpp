/*
 * Records a voice note through the audio recorder or a round video note through a camera
 * controller, driven by press gestures, and hands a finished file to the chat input as an
 * attachment. A session counter is bumped on every start, stop, cancel, failure and close; each
 * awaited step compares the session it captured and gives up once another action has replaced it.
 * The recorder's or camera's started signal sets m_reported, which starts the stopwatch and
 * disarms the first-report check. On stop, the file must hold an MPEG-4 index before it is
 * attached; otherwise it is deleted. A separate step crops and compresses a video note with an
 * external ffmpeg and keeps the original when that fails.
 */
#include "presentation/screens/chat/note_recorder.h"

#include "core/app_error.h"
#include "platform/audio_recorder.h"
#include "platform/process_runner.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/open_chat.h"
#include "presentation/screens/screen_text.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>
#include <QVideoSink>

using namespace Qt::StringLiterals;

namespace {

void log(const QString &line)
{
    qInfo().noquote() << line;
}

// Suspends the calling coroutine for the delay without blocking the event loop; the timer is local
// to the coroutine frame, so it ends with the wait.
QCoro::Task<void> waitFor(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

// Tells a waiting stop that the camera answered.
class StopNotice : public QObject
{
    Q_OBJECT
signals:
    // Emitted by the stop task in stopCamera once the camera's stop returns, so the waiting side
    // can resume before its limit.
    void done();
};

// An MPEG-4 file whose top-level boxes include its index ("moov"): a recording stopped before
// any sound came holds a header alone.
bool hasMovieIndex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    qint64 at = 0;
    // Walks at most 64 top-level boxes, each opened by a 4-byte big-endian length and a 4-byte
    // type; e.g. a first box of length 24 sends the next read to offset 24.
    for (int boxes = 0; boxes < 64 && at + 8 <= size; ++boxes) {
        if (!file.seek(at))
            return false;
        // Reads 16 bytes so that an extended 64-bit length is at hand, but needs only 8, as the
        // last box may be short.
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return false;
        quint64 length = (quint64(uchar(header[0])) << 24) | (quint64(uchar(header[1])) << 16) |
                         (quint64(uchar(header[2])) << 8) | quint64(uchar(header[3]));
        const QByteArray type = header.mid(4, 4);
        if (type == "moov")
            return true;
        // A 32-bit length of 1 means the real size follows the type as a 64-bit big-endian value.
        if (length == 1 && header.size() == 16) {
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = (length << 8) | uchar(header[i]);
        } else if (length == 0) {
            return false; // the rest of the file, and no index in it
        }
        // A length under 8 cannot hold its own header, so the file is taken as unreadable.
        if (length < 8)
            return false;
        at += qint64(length);
    }
    // The walk passed 64 boxes or reached the end of the file without meeting the index.
    return false;
}

bool holdsRecording(const QString &path)
{
    const QFileInfo info(path);
    // A missing or empty file fails before any box is read.
    return info.isFile() && info.size() > 0 && hasMovieIndex(path);
}

void removeRecording(const QString &path, const QString &why)
{
    // An empty path or a file already gone is neither logged nor deleted, so repeated cleanups
    // stay quiet.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    log(u"Запись удалена ("_s + why + u"): "_s + path);
    QFile::remove(path);
}

// Moves from to to, replacing what is there.
bool moveReplacing(const QString &from, const QString &to)
{
    // QFile::rename does not overwrite, so an existing target is removed first; if that removal
    // fails, no move is tried.
    if (QFileInfo::exists(to) && !QFile::remove(to))
        return false;
    return QFile::rename(from, to);
}

} // namespace

// The audio recorder is a child object; the camera controller starts as an empty pointer carrying
// the deleteLater deleter, which every later controller reuses.
NoteRecorder::NoteRecorder(OpenChat &chat, QObject *parent)
    : QObject(parent), m_chat(chat), m_audioRecorder(new AudioRecorder(this)), m_cameraController(noController())
{
    m_stopwatchTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_stopwatchTimer, &QTimer::timeout, this, &NoteRecorder::tick);
    // The first sign of sound marks the recording as reported and starts the stopwatch.
    connect(m_audioRecorder, &AudioRecorder::started, this, [this] {
        m_reported = true;
        startStopwatch();
    });
    // Audio failures count only in voice mode; in video mode the camera's own failure signal is
    // followed.
    connect(m_audioRecorder, &AudioRecorder::failed, this, [this](const QString &text) {
        if (isVoiceMode())
            failRecording(text);
    });
}

NoteRecorder::~NoteRecorder()
{
    // close is guarded by m_closed, so calling it again from the destructor after an earlier close
    // does nothing.
    close();
}

NoteRecorder::ControllerPtr NoteRecorder::noController()
{
    // The deleter accepts null and defers deletion to the event loop.
    return ControllerPtr(nullptr, [](CameraController *c) {
        if (c)
            c->deleteLater();
    });
}

void NoteRecorder::open()
{
    // The capture set is made at the start only: one made ahead keeps the microphone open while
    // the conversation is.
    initCameras();
}

void NoteRecorder::close()
{
    if (m_closed)
        return;
    m_closed = true;
    // Bumping the session makes every pending start step and first-report check see a newer
    // session and stop.
    ++m_session;
    stopStopwatch();
    if (m_audioRecorder->isRecording()) {
        // Whatever it wrote is nobody's any more.
        auto stopping = [](QPointer<AudioRecorder> recorder) -> QCoro::Task<void> {
            const AudioRecorder::Outcome outcome = co_await recorder->stop();
            removeRecording(outcome.path, u"беседа закрыта"_s);
        };
        stopping(m_audioRecorder);
    }
    releaseController();
}

void NoteRecorder::setRecording(const Recording &recording)
{
    m_recording = recording;
    emit recordingChanged();
}

QString NoteRecorder::recordHint() const
{
    // A locked recording shows no swipe hint; otherwise the hint changes once the drag passes 40
    // px to the left, e.g. an offset of -50 reads as release to delete.
    if (m_recording.isLocked)
        return u"Запись..."_s;
    if (m_recording.dragOffset.x() < -40)
        return u"Отпустите для удаления"_s;
    return u"Смахните влево для отмены"_s;
}

bool NoteRecorder::shown() const
{
    // False after close or once the chat is closed; stop and failure paths check it before
    // touching the view or the input.
    return !m_closed && m_chat.isOpen();
}

// --- gestures ---

void NoteRecorder::tap()
{
    toggleRecordMode();
}

void NoteRecorder::longPressStart()
{
    startRecording();
}

void NoteRecorder::longPressMove(double dx, double dy)
{
    // Once locked, the finger no longer drives the recording: moves and release are ignored.
    if (!isRecording() || isRecordingLocked())
        return;
    Recording r = recording();
    r.dragOffset = QPointF(dx, dy);
    setRecording(r);
    // Left is checked before up, so a diagonal drag past both thresholds cancels rather than
    // locks.
    if (dx < -cancelDistance)
        cancelRecording();
    else if (dy < -lockDistance)
        lockRecording();
}

void NoteRecorder::longPressEnd()
{
    if (!isRecording() || isRecordingLocked())
        return;
    // A release past discardOnReleaseDistance to the left discards; any other release stops and
    // sends.
    if (dragOffset().x() < -discardOnReleaseDistance)
        cancelRecording();
    else
        stopAndSendRecording();
}

void NoteRecorder::toggleRecordMode()
{
    // The mode cannot change during a recording, since stop, cancel and failStart read it to
    // choose the audio or camera path.
    if (isRecording())
        return;
    Recording r = recording();
    r.isVoiceMode = !r.isVoiceMode;
    setRecording(r);
}

// --- recording ---

QCoro::Task<void> NoteRecorder::startRecording()
{
    // A second long press while recording, or any press after close, does nothing.
    if (isRecording() || m_closed)
        co_return;
    // The new session number is what startVideo and the first-report timer compare against.
    const quint64 session = ++m_session;
    m_reported = false;
    m_recordingError.clear();
    Recording r = recording();
    r.isRecording = true;
    r.isLocked = false;
    r.dragOffset = QPointF();
    r.isTorchOn = false;
    r.isCameraReady = false;
    r.durationText = durationText(0);
    setRecording(r);

    if (r.isVoiceMode) {
        try {
            // The file name carries the current time in ms, so consecutive notes get distinct
            // names; any exception from these steps ends in failStart.
            const QString path = QDir(privateFolder())
                                     .filePath(u"voice_%1.m4a"_s.arg(QDateTime::currentMSecsSinceEpoch()));
            m_audioRecorder->start(path);
            // Arms the check that fails the start if no started signal arrives within
            // firstReportLimit.
            expectFirstReport(session);
        } catch (const std::exception &e) {
            failStart(strippedErrorText(e));
        }
        co_return;
    }
    co_await startVideo(session);
}

QCoro::Task<void> NoteRecorder::startVideo(quint64 session)
{
    const QPointer<NoteRecorder> self(this);
    // Checked after each await: the recorder still exists and is shown, this start is still the
    // latest session, and the state still says recording.
    const auto current = [&] { return self && shown() && m_session == session && isRecording(); };
    try {
        const std::shared_ptr<CameraLayer> layer = CameraLayer::instance();
        // The list gathered by initCameras is reused and fetched here only when none is known yet.
        if (!m_cameras || m_cameras->isEmpty()) {
            QList<CameraDescription> found = co_await layer->availableCameras();
            // Only existence is checked before the list is stored, so a list found for a replaced
            // start still fills the cache.
            if (!self)
                co_return;
            m_cameras = std::move(found);
        }
        if (!current())
            co_return;
        // Caught below and turned into failStart.
        if (m_cameras->isEmpty())
            throw AppError(u"Камеры не обнаружены в системе."_s);
        // A controller left from an earlier attempt is released, then staleControllerDelay passes
        // before a new one is made.
        if (m_cameraController) {
            log(u"Обнаружен зависший контроллер. Принудительно очищаем..."_s);
            releaseController();
            co_await waitFor(staleControllerDelay);
            if (!current())
                co_return;
        }
        // Takes the first front-facing camera, else the first one listed.
        CameraDescription chosen = m_cameras->first();
        for (const CameraDescription &camera : std::as_const(*m_cameras)) {
            if (camera.lensDirection == LensDirection::front) {
                chosen = camera;
                break;
            }
        }
        // The new controller gets the same deleteLater deleter as the member.
        ControllerPtr created(layer->createController(chosen, privateFolder()).release(),
                              m_cameraController.get_deleter());
        CameraController *controller = created.get();
        m_cameraController = std::move(created);
        connect(controller, &CameraController::recordingStarted, this, [this, controller] {
            // Signals from a controller that has since been replaced are ignored, so it cannot
            // start the stopwatch or fail the new recording.
            if (controller != m_cameraController.get())
                return;
            m_reported = true;
            startStopwatch();
        });
        connect(controller, &CameraController::failed, this, [this, controller](const QString &text) {
            if (controller == m_cameraController.get())
                failRecording(text);
        });
        // A preview sink set before this controller existed is handed over now.
        if (m_previewSink)
            controller->setPreview(m_previewSink);
        co_await controller->initialize();
        if (!self)
            co_return;
        // Emitted even for a replaced start, since previewReady follows the controller's
        // initialized state.
        emit previewReadyChanged();
        if (!current() || controller != m_cameraController.get())
            co_return;
        Recording r = recording();
        r.isCameraReady = true;
        setRecording(r);
        // The view sees the camera ready, then videoStartDelay passes; the checks after it also
        // require this controller to be current and initialized.
        co_await waitFor(videoStartDelay);
        if (!current() || controller != m_cameraController.get() || !controller->isInitialized())
            co_return;
        co_await controller->startVideoRecording();
        // The first-report check is armed only once recording has been started.
        if (self)
            expectFirstReport(session);
    } catch (const std::exception &e) {
        // Errors of a replaced session are dropped rather than reported.
        if (!self || m_session != session)
            co_return;
        failStart(strippedErrorText(e));
    }
}

void NoteRecorder::lockRecording()
{
    if (!isRecording())
        return;
    Recording r = recording();
    r.isLocked = true;
    setRecording(r);
}

void NoteRecorder::cancelRecording()
{
    cancel();
}

QCoro::Task<void> NoteRecorder::cancel()
{
    if (!isRecording())
        co_return;
    // The state is ended before the stops are awaited, so the view leaves recording mode at once.
    ++m_session;
    const bool voice = isVoiceMode();
    stopStopwatch();
    endRecordingState();
    const QPointer<NoteRecorder> self(this);
    try {
        if (voice) {
            const AudioRecorder::Outcome outcome = co_await m_audioRecorder->stop();
            removeRecording(outcome.path, u"отменена"_s);
        } else if (m_cameraController) {
            // The controller leaves the member first, so signal handlers comparing against
            // m_cameraController treat it as replaced while it stops.
            ControllerPtr controller = std::move(m_cameraController);
            m_cameraController = noController();
            emit previewReadyChanged();
            // Only a camera that is recording is stopped; its file, if any, is deleted.
            if (controller->isRecordingVideo()) {
                const std::optional<QString> path = co_await stopCamera(controller.get());
                if (path)
                    removeRecording(*path, u"отменена"_s);
            }
            controller->release();
        }
    } catch (const std::exception &e) {
        // Failures while cancelling are only logged; recordingEnded(false) still follows while the
        // object lives.
        log(u"Ошибка при отмене записи: "_s + strippedErrorText(e));
    }
    if (self)
        emit recordingEnded(false);
}

QCoro::Task<void> NoteRecorder::stopAndSendRecording()
{
    if (!isRecording())
        co_return;
    ++m_session;
    const bool voice = isVoiceMode();
    // Read before the awaits, since the failure handlers can change the error while the stop runs.
    const bool reported = m_reported;
    const QString recordingError = m_recordingError;
    stopStopwatch();
    const QPointer<NoteRecorder> self(this);
    std::optional<QString> path;
    QString refusal;
    try {
        if (voice) {
            const AudioRecorder::Outcome outcome = co_await m_audioRecorder->stop();
            if (!outcome.path.isEmpty())
                path = outcome.path;
            // A voice file is refused when the recorder reports an error text, or a duration of 0
            // or less.
            if (!outcome.errorText.isEmpty())
                refusal = outcome.errorText;
            else if (outcome.durationMs <= 0)
                refusal = u"нет звука"_s;
        } else if (m_cameraController && m_cameraController->isRecordingVideo()) {
            // Video is stopped only while the camera records; a camera that never reported a start
            // has its file refused as without picture.
            log(u"Останавливаем видео через stopVideoRecording..."_s);
            path = co_await stopCamera(m_cameraController.get());
            if (!self)
                co_return;
            if (path)
                log(u"Видео сохранено по пути: "_s + *path);
            if (!reported)
                refusal = u"нет изображения"_s;
        }
    } catch (const std::exception &e) {
        log(u"Критическая ошибка при остановке записи: "_s + strippedErrorText(e));
        // With no path left, nothing is sent or deleted.
        path.reset();
    }
    if (!self)
        co_return;
    // The camera is released on every outcome; the recording state is ended only while still
    // shown.
    releaseController();
    if (shown())
        endRecordingState();
    // An error stored by failRecording refuses the file unless a stop refusal came first.
    if (!recordingError.isEmpty() && refusal.isEmpty())
        refusal = recordingError;
    bool sent = false;
    if (path) {
        // An accepted stop still needs a movie index; e.g. a voice stop with no error and 1500 ms
        // of duration fails if the file has no moov box.
        if (refusal.isEmpty() && !holdsRecording(*path))
            refusal = u"файл пуст или не читается"_s;
        if (!refusal.isEmpty()) {
            // The refusal text becomes the logged reason for the deletion.
            removeRecording(*path, refusal);
        } else if (shown()) {
            // The file enters the chat input as a voice or video note under a fixed display name,
            // and sendWanted asks for it to be sent; while not shown, the file is kept and sent
            // stays false.
            m_chat.input().setAttachment(voice ? MessageType::voiceNote : MessageType::videoNote, *path,
                                         voice ? u"Голосовое.m4a"_s : u"Видео.mp4"_s, std::nullopt);
            emit sendWanted();
            sent = true;
        }
    }
    emit recordingEnded(sent);
}

// The camera's stop within its limit; throws on a failure or when the limit passes.
QCoro::Task<std::optional<QString>> NoteRecorder::stopCamera(CameraController *controller)
{
    // Shared through a pointer because the stop task may finish after this frame has timed out and
    // returned.
    struct Stop
    {
        bool done = false;
        std::optional<QString> path;
        QString error;
    };
    auto outcome = std::make_shared<Stop>();
    // The notice lives on this frame and the task holds it by QPointer, so a stop that ends after
    // a timeout signals nothing.
    StopNotice notice;
    auto run = [](QPointer<CameraController> c, std::shared_ptr<Stop> out, QPointer<StopNotice> n) -> QCoro::Task<void> {
        try {
            out->path = co_await c->stopVideoRecording();
        } catch (const std::exception &e) {
            out->error = strippedErrorText(e);
        }
        out->done = true;
        if (n)
            emit n->done();
    };
    // The task runs at once, so a stop that completes without suspending has already set done
    // before the wait.
    run(controller, outcome, &notice);
    if (!outcome->done)
        co_await qCoro(&notice, &StopNotice::done, cameraStopLimit);
    if (!outcome->done)
        throw AppError(u"Timeout при остановке камеры"_s);
    if (!outcome->error.isEmpty())
        throw AppError(outcome->error);
    co_return outcome->path;
}

void NoteRecorder::failStart(const QString &reason)
{
    log(u"Ошибка старта записи: "_s + reason);
    // A new session disarms the checks of the failed start.
    ++m_session;
    const bool voice = isVoiceMode();
    stopStopwatch();
    endRecordingState();
    // A voice recorder that did begin is stopped in the background and its file deleted.
    if (voice && m_audioRecorder->isRecording()) {
        auto discard = [](QPointer<AudioRecorder> recorder) -> QCoro::Task<void> {
            const AudioRecorder::Outcome outcome = co_await recorder->stop();
            removeRecording(outcome.path, u"ошибка старта"_s);
        };
        discard(m_audioRecorder);
    }
    releaseController();
    // Only a shown recorder displays the failure; recordingEnded(false) is emitted either way.
    if (shown())
        showFailure(u"Ошибка старта записи: "_s + reason);
    emit recordingEnded(false);
}

void NoteRecorder::expectFirstReport(quint64 session)
{
    // Any later start, stop, cancel or close changes the session, which disarms this check without
    // stopping its timer.
    QTimer::singleShot(firstReportLimit, this, [this, session] {
        if (m_session == session && isRecording() && !m_reported)
            failStart(u"запись не началась"_s);
    });
}

void NoteRecorder::failRecording(const QString &reason)
{
    if (!isRecording())
        return;
    // Before any report a failure is a failed start; afterwards the error is stored, so the coming
    // stop refuses and deletes the file.
    if (!m_reported) {
        failStart(reason);
        return;
    }
    // What was recorded before is kept back: the stop sends nothing.
    log(u"Ошибка записи: "_s + reason);
    m_recordingError = reason;
}

void NoteRecorder::releaseController()
{
    if (!m_cameraController)
        return;
    // The member is emptied before release, so previewReady already reads false when
    // previewReadyChanged is emitted.
    ControllerPtr controller = std::move(m_cameraController);
    m_cameraController = noController();
    controller->release();
    emit previewReadyChanged();
}

void NoteRecorder::endRecordingState()
{
    Recording r = recording();
    r.isRecording = false;
    r.isLocked = false;
    r.isCameraReady = false;
    r.isTorchOn = false;
    r.dragOffset = QPointF();
    r.durationText = durationText(0);
    setRecording(r);
}

void NoteRecorder::showFailure(const QString &text)
{
    SnackBarQueue::instance()->showFloating(text, failureSnackBarMs, ChatInput::snackBarMargins());
}

// --- the stopwatch ---

QString NoteRecorder::durationText(qint64 elapsedMs)
{
    // Negative times read as zero and minutes wrap at 60: 75400 ms gives 1:15, 3725000 ms gives
    // 2:05.
    const qint64 seconds = std::max<qint64>(0, elapsedMs) / 1000;
    return u"%1:%2"_s.arg((seconds / 60) % 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

void NoteRecorder::startStopwatch()
{
    // Measures from the moment sound or video started, not from the press.
    m_stopwatch.start();
    m_stopwatchRunning = true;
    m_stopwatchTimer.start(tickInterval);
}

void NoteRecorder::stopStopwatch()
{
    m_stopwatchRunning = false;
    m_stopwatchTimer.stop();
    // Resets the shown duration only if it differs, sparing a needless recordingChanged.
    if (recordDurationText() != durationText(0)) {
        Recording r = recording();
        r.durationText = durationText(0);
        setRecording(r);
    }
}

void NoteRecorder::tick()
{
    // A tick already queued when the stopwatch stopped is ignored through the flag.
    if (!m_stopwatchRunning)
        return;
    Recording r = recording();
    r.durationText = durationText(m_stopwatch.elapsed());
    // Emits only when the shown second changes, however often ticks arrive.
    if (r.durationText != recordDurationText())
        setRecording(r);
}

// --- the overlay ---

void NoteRecorder::toggleFlash()
{
    toggleFlashTask();
}

QCoro::Task<void> NoteRecorder::toggleFlashTask()
{
    if (!m_cameraController)
        co_return;
    // The shown torch state flips at once; a failure from the camera is only logged.
    const bool wasOn = isTorchOn();
    Recording r = recording();
    r.isTorchOn = !wasOn;
    setRecording(r);
    const QPointer<NoteRecorder> self(this);
    try {
        co_await m_cameraController->setTorch(!wasOn);
    } catch (const std::exception &e) {
        log(u"Ошибка при переключении аппаратной вспышки: "_s + strippedErrorText(e));
    }
}

void NoteRecorder::switchCamera()
{
    switchCameraTask();
}

QCoro::Task<void> NoteRecorder::switchCameraTask()
{
    // Switching needs a controller and at least two known cameras.
    if (!m_cameraController || !m_cameras || m_cameras->size() < 2)
        co_return;
    // The torch is shown off, and is turned off on the new camera after the switch.
    Recording r = recording();
    r.isTorchOn = false;
    setRecording(r);
    CameraController *controller = m_cameraController.get();
    const LensDirection current = controller->description().lensDirection;
    std::optional<CameraDescription> other;
    // Picks the first camera facing another way than the current one.
    for (const CameraDescription &camera : std::as_const(*m_cameras)) {
        if (camera.lensDirection != current) {
            other = camera;
            break;
        }
    }
    if (!other) {
        log(u"Ошибка при переключении камеры: другой камеры нет"_s);
        co_return;
    }
    // The controller may be released while the switch is awaited; the QPointer stops the later
    // steps once it is gone.
    const QPointer<CameraController> watched(controller);
    try {
        co_await controller->setDescription(*other);
        if (watched)
            emit previewReadyChanged();
        if (watched)
            co_await controller->setTorch(false);
    } catch (const std::exception &e) {
        // The camera in use stays.
        log(u"Ошибка при переключении камеры: "_s + strippedErrorText(e));
    }
}

void NoteRecorder::setPreview(QObject *videoOutput)
{
    // The sink comes from the QML video output's videoSink property and is kept, so a controller
    // made later gets it too.
    m_previewSink = videoOutput ? qvariant_cast<QVideoSink *>(videoOutput->property("videoSink")) : nullptr;
    if (m_cameraController)
        m_cameraController->setPreview(m_previewSink);
}

bool NoteRecorder::previewReady() const
{
    return m_cameraController && m_cameraController->isInitialized();
}

bool NoteRecorder::facingUser() const
{
    return m_cameraController && m_cameraController->description().lensDirection == LensDirection::front;
}

double NoteRecorder::previewDiameter(double windowWidth, double windowHeight)
{
    // Three quarters of the smaller window side, held between 240 and 360: 400×800 gives 300,
    // 1000×1200 gives 360.
    return std::clamp(0.75 * std::min(windowWidth, windowHeight), 240.0, 360.0);
}

QCoro::Task<void> NoteRecorder::initCameras()
{
    const QPointer<NoteRecorder> self(this);
    try {
        // Fills the camera cache that startVideo reuses; on failure only a log remains, and
        // startVideo fetches the list itself.
        QList<CameraDescription> found = co_await CameraLayer::instance()->availableCameras();
        if (self)
            m_cameras = std::move(found);
    } catch (const std::exception &e) {
        log(u"Ошибка инициализации камер: "_s + strippedErrorText(e));
    }
}

// --- the crop ---

QString NoteRecorder::privateFolder()
{
    return LocalCopies::privateFolder(u"zv-notes-"_s, u"Не удалось создать папку записей: "_s);
}

QCoro::Task<std::optional<QString>> NoteRecorder::compressAndCropVideoNoteSafe(QString file)
{
    const QString path = file;
    QString input;
    // Moves the side copy back when the crop fails, so the caller's path still holds the
    // recording.
    const auto restore = [&] {
        if (!input.isEmpty() && QFileInfo::exists(input))
            moveReplacing(input, path);
    };
    try {
        const QFileInfo info(path);
        if (!info.isFile()) {
            log(u"==> FFmpeg: Исходный файл не найден на диске."_s);
            co_return std::nullopt;
        }
        log(u"==> FFmpeg: "_s + path + u", размер "_s + QString::number(info.size()));
        // Beside the recording, in the private folder.
        input = QDir(privateFolder()).filePath(info.fileName() + u"_temp_input.mp4"_s);
        if (!moveReplacing(path, input)) {
            input.clear();
            throw AppError(u"не удалось переместить запись"_s);
        }
        // ffmpegProgram, when set, replaces the executable looked up beside the application.
        const QString program = ffmpegProgram.isEmpty() ? ProcessRunner::besideExecutable(u"ffmpeg"_s) : ffmpegProgram;
        // Crops to the centred square of the shorter side, scales it to 512×512, encodes H.264 at
        // CRF 28, and -y lets ffmpeg overwrite the output.
        const QStringList arguments{u"-i"_s,      input,   u"-vf"_s,    u"crop=min(iw\\,ih):min(iw\\,ih),scale=512:512"_s,
                                    u"-vcodec"_s, u"libx264"_s, u"-crf"_s, u"28"_s,
                                    u"-preset"_s, u"fast"_s, u"-y"_s,     path};
        const ProcessRunner::Result result = co_await ProcessRunner::run(program, arguments, cropLimit);
        if (!result.started) {
            log(u"==> Критическая ошибка запуска FFmpeg на Windows (проверьте PATH или наличие ffmpeg.exe): "_s +
                result.errorText);
            restore();
            co_return std::nullopt;
        }
        // A failed run, or no file or an empty one at path, counts as failure; the last 4000 bytes
        // of ffmpeg's error output go to the log.
        if (!result.succeeded() || !QFileInfo(path).isFile() || QFileInfo(path).size() == 0) {
            log(u"==> FFmpeg Windows Ошибка: "_s +
                (result.errorText.isEmpty() ? QString() : result.errorText + u"; "_s) +
                QString::fromUtf8(result.standardError.right(4000)));
            restore();
            co_return std::nullopt;
        }
        log(u"==> FFmpeg: кружок готов, размер "_s + QString::number(QFileInfo(path).size()));
        // The side copy is removed only on success.
        QFile::remove(input);
        co_return path;
    } catch (const std::exception &e) {
        log(u"==> Критическая ошибка во время выполнения _compressAndCropVideoNoteSafe: "_s + strippedErrorText(e));
        restore();
        co_return std::nullopt;
    }
}

#include "note_recorder.moc"

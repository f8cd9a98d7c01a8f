#pragma once

#include "platform/camera_layer.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class AudioRecorder;
class OpenChat;
class QVideoSink;

// Recording a voice note or a round video note with the input bar's record button: its
// gestures, the stopwatch, the microphone and the camera, and the square crop of a video note
// before it is sent. A finished recording becomes the pending attachment and is sent at once.
//
// A recording is sent only when it holds something: no recorder error, sound or pictures
// reported, a non-empty file with its index. Everything else, and every cancelled recording, is
// deleted. Recordings lie in a folder of this user's alone inside the temporary folder.
//
// It owns the recording's state, which the face shows in the input bar. The view calls its
// gestures through the face's recorder property; a finished recording goes into the open chat's
// input, and the face, told by sendWanted, sends it.
class NoteRecorder : public QObject
{
    Q_OBJECT
    // The preview circle has a camera that is open.
    Q_PROPERTY(bool previewReady READ previewReady NOTIFY previewReadyChanged)
    // The camera in use faces the user (its torch is the screen's white veil).
    Q_PROPERTY(bool facingUser READ facingUser NOTIFY previewReadyChanged)

public:
    explicit NoteRecorder(OpenChat &chat, QObject *parent = nullptr);
    ~NoteRecorder() override;

    // What the input bar shows of the recording.
    struct Recording
    {
        bool isRecording = false;
        bool isLocked = false;
        bool isVoiceMode = true;
        QPointF dragOffset{};
        QString durationText = QStringLiteral("0:00");
        bool isCameraReady = false;
        bool isTorchOn = false;
    };
    const Recording &recording() const { return m_recording; }
    void setRecording(const Recording &recording);
    bool isRecording() const { return m_recording.isRecording; }
    bool isRecordingLocked() const { return m_recording.isLocked; }
    bool isVoiceMode() const { return m_recording.isVoiceMode; }
    QPointF dragOffset() const { return m_recording.dragOffset; }
    const QString &recordDurationText() const { return m_recording.durationText; }
    bool isCameraReady() const { return m_recording.isCameraReady; }
    bool isTorchOn() const { return m_recording.isTorchOn; }
    QString recordHint() const;

    // The conversation opened: the cameras are listed and the microphone's capture is readied.
    void open();
    // The conversation closed: the recorder, the camera and the timer are let go.
    void close();

    // --- the record button's gestures ---
    Q_INVOKABLE void tap();
    Q_INVOKABLE void longPressStart();
    // The finger's offset from where the long press began (left and up are negative).
    Q_INVOKABLE void longPressMove(double dx, double dy);
    Q_INVOKABLE void longPressEnd();

    // Drag distances of the gestures, in logical pixels.
    static constexpr double cancelDistance = 80;
    static constexpr double lockDistance = 80;
    static constexpr double discardOnReleaseDistance = 40;

    Q_INVOKABLE void toggleRecordMode();
    QCoro::Task<void> startRecording();
    Q_INVOKABLE void lockRecording();
    Q_INVOKABLE void cancelRecording();
    QCoro::Task<void> stopAndSendRecording();
    Q_INVOKABLE void stopAndSend() { stopAndSendRecording(); }

    // --- the video-note overlay ---
    Q_INVOKABLE void toggleFlash();
    Q_INVOKABLE void switchCamera();
    // The overlay's VideoOutput; its pictures come from the camera.
    Q_INVOKABLE void setPreview(QObject *videoOutput);
    bool previewReady() const;
    bool facingUser() const;
    // The preview circle's diameter for a window of that size.
    Q_INVOKABLE static double previewDiameter(double windowWidth, double windowHeight);

    // The stopwatch's text for that much elapsed time: minutes modulo 60, a colon, two digits.
    static QString durationText(qint64 elapsedMs);

    QCoro::Task<void> initCameras();
    // The recorded video cropped to a 512 × 512 square in place; none when it failed, the
    // recording then back under its path.
    QCoro::Task<std::optional<QString>> compressAndCropVideoNoteSafe(QString file);

    // The folder the recordings and the crop's work file lie in (0700), made on first use.
    static QString privateFolder();

    AudioRecorder *audioRecorder() const { return m_audioRecorder; }
    CameraController *cameraController() const { return m_cameraController.get(); }
    const std::optional<QList<CameraDescription>> &cameras() const { return m_cameras; }
    bool isStopwatchRunning() const { return m_stopwatchRunning; }

    // Delays and limits, shortened by tests.
    std::chrono::milliseconds tickInterval{500};
    std::chrono::milliseconds staleControllerDelay{250};
    std::chrono::milliseconds videoStartDelay{100};
    std::chrono::milliseconds cameraStopLimit{3000};
    std::chrono::milliseconds cropLimit{std::chrono::minutes(2)};
    // A recording whose recorder reported nothing by then has not started: the back end now and
    // then hands over a pipeline that never delivers, and the recorder makes it again a few times
    // (AudioRecorder::silenceLimit) within this limit.
    std::chrono::milliseconds firstReportLimit{5000};
    // The ffmpeg program; empty: the one beside the executable, else the one on the search path.
    QString ffmpegProgram;
    // The start's and the recording's failures show this long.
    static constexpr int failureSnackBarMs = 3000;

signals:
    void recordingChanged();
    // A finished recording is the input's attachment now: it is to be sent.
    void sendWanted();
    void previewReadyChanged();
    // A recording ended: sent is true when it went to the send pipeline.
    void recordingEnded(bool sent);

private:
    using ControllerPtr = std::unique_ptr<CameraController, void (*)(CameraController *)>;
    static ControllerPtr noController();

    QCoro::Task<void> startVideo(quint64 session);
    QCoro::Task<std::optional<QString>> stopCamera(CameraController *controller);
    QCoro::Task<void> cancel();
    QCoro::Task<void> toggleFlashTask();
    QCoro::Task<void> switchCameraTask();
    void startStopwatch();
    void stopStopwatch();
    void tick();
    void failStart(const QString &reason);
    void expectFirstReport(quint64 session);
    void failRecording(const QString &reason);
    void releaseController();
    void endRecordingState();
    void showFailure(const QString &text);
    bool shown() const;

    OpenChat &m_chat;
    Recording m_recording;
    AudioRecorder *m_audioRecorder;
    ControllerPtr m_cameraController;
    std::optional<QList<CameraDescription>> m_cameras;
    QPointer<QVideoSink> m_previewSink;
    QElapsedTimer m_stopwatch;
    bool m_stopwatchRunning = false;
    QTimer m_stopwatchTimer;
    quint64 m_session = 0;        // one per recording; a step of an earlier one stops
    bool m_reported = false;      // the recording under way reported its first duration
    QString m_recordingError;     // the recorder's failure in the recording under way
    bool m_closed = false;
};

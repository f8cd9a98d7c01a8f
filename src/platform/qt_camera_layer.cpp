/*
 * Lists the video inputs Qt Multimedia reports and builds controllers that open one of them and
 * record MPEG-4 files. Each controller owns a capture session that joins the camera, an optional
 * microphone, the recorder and a preview sink. openCamera attaches a new QCamera to that session
 * and keeps it only once it reports active. Recorder signals set the last error text and the
 * started flag, which the start and stop coroutines read.
 */
#include "platform/qt_camera_layer.h"

#include "core/app_error.h"
#include "platform/media_warmup.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QCamera>
#include <QCameraDevice>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QMutex>
#include <QPointer>
#include <QUrl>
#include <QVideoSink>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Guards the process-wide layer shared by instance() and setInstance().
QMutex s_mutex;
std::shared_ptr<CameraLayer> s_instance;

LensDirection directionOf(const QCameraDevice &device)
{
    switch (device.position()) {
    case QCameraDevice::FrontFace:
        return LensDirection::front;
    case QCameraDevice::BackFace:
        return LensDirection::back;
    default:
        // Any position Qt cannot tell counts as external.
        return LensDirection::external;
    }
}

QCameraDevice deviceOf(const CameraDescription &camera)
{
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    for (const QCameraDevice &device : devices) {
        // Device ids are compared as UTF-8 text; no match returns a null device, which openCamera
        // turns into an error.
        if (QString::fromUtf8(device.id()) == camera.id)
            return device;
    }
    return {};
}

// The medium preset: the format nearest to 720 × 480.
QCameraFormat mediumFormat(const QCameraDevice &device)
{
    QCameraFormat best;
    int bestDistance = std::numeric_limits<int>::max();
    for (const QCameraFormat &format : device.videoFormats()) {
        const QSize size = format.resolution();
        // The distance sums the width and height gaps: 640 × 480 scores 80 and 1280 × 720 scores
        // 800, so 640 × 480 wins. On a tie the earlier format stays, and a device listing no
        // formats yields a default-constructed one.
        const int distance = std::abs(size.width() - 720) + std::abs(size.height() - 480);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = format;
        }
    }
    return best;
}

class QtCameraController : public CameraController
{
public:
    QtCameraController(CameraDescription camera, QString folder)
        : m_description(std::move(camera)), m_folder(std::move(folder))
    {
        m_session.setRecorder(&m_recorder);
        // Sound is recorded only when an audio input exists when the controller is built.
        if (!QMediaDevices::audioInputs().isEmpty()) {
            m_audio = std::make_unique<QAudioInput>();
            m_session.setAudioInput(m_audio.get());
        }
        QMediaFormat format(QMediaFormat::MPEG4);
        format.setVideoCodec(QMediaFormat::VideoCodec::H264);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        m_recorder.setMediaFormat(format);
        m_recorder.setQuality(QMediaRecorder::NormalQuality);
        connect(&m_recorder, &QMediaRecorder::durationChanged, this, [this](qint64 duration) {
            // Emits recordingStarted once per recording, on the first positive duration while
            // recording; startVideoRecording resets m_reported.
            if (duration > 0 && !m_reported && isRecordingVideo()) {
                m_reported = true;
                emit recordingStarted();
            }
        });
        connect(&m_recorder, &QMediaRecorder::errorOccurred, this, [this](QMediaRecorder::Error, const QString &text) {
            m_errorText = text;
            emit failed(text);
        });
    }
    ~QtCameraController() override { release(); }

    CameraDescription description() const override { return m_description; }

    QCoro::Task<void> initialize() override
    {
        co_await openCamera(m_description);
    }

    bool isInitialized() const override { return m_camera && m_camera->isActive(); }

    QCoro::Task<void> startVideoRecording() override
    {
        // Without a working camera the recorder would write sound alone.
        if (!isInitialized())
            throw AppError(u"Камера не готова"_s);
        // Cleared so that an earlier recording's error does not fail this one; an error raised
        // inside record() itself is caught by the check below.
        m_errorText.clear();
        m_reported = false;
        // The milliseconds since the epoch name the file, so recordings started in different
        // milliseconds get different files.
        const QString path =
            QDir(m_folder).filePath(u"video_%1.mp4"_s.arg(QDateTime::currentMSecsSinceEpoch()));
        m_recorder.setOutputLocation(QUrl::fromLocalFile(path));
        m_recorder.record();
        if (!m_errorText.isEmpty())
            throw AppError(m_errorText);
        co_return;
    }

    bool isRecordingVideo() const override { return m_recorder.recorderState() == QMediaRecorder::RecordingState; }

    QCoro::Task<QString> stopVideoRecording() override
    {
        // The controller may be destroyed while suspended below; the guard ends the loop before
        // freed members are touched.
        const QPointer<QtCameraController> self(this);
        m_recorder.stop();
        while (self && m_recorder.recorderState() != QMediaRecorder::StoppedState)
            co_await qCoro(&m_recorder, &QMediaRecorder::recorderStateChanged);
        if (!self)
            throw AppError(u"Камера освобождена"_s);
        if (!m_errorText.isEmpty())
            throw AppError(m_errorText);
        co_return m_recorder.actualLocation().toLocalFile();
    }

    QCoro::Task<void> setTorch(bool on) override
    {
        if (!m_camera)
            throw AppError(u"Камера не открыта"_s);
        const QCamera::TorchMode mode = on ? QCamera::TorchOn : QCamera::TorchOff;
        if (!m_camera->isTorchModeSupported(mode))
            throw AppError(u"Камера не поддерживает фонарик"_s);
        m_camera->setTorchMode(mode);
        co_return;
    }

    QCoro::Task<void> setDescription(CameraDescription camera) override
    {
        // The current camera stays until the other one has opened.
        std::unique_ptr<QCamera> previous = std::move(m_camera);
        try {
            co_await openCamera(camera);
        } catch (...) {
            // On failure the previous camera goes back into the session, so preview and recording
            // continue on it.
            m_camera = std::move(previous);
            m_session.setCamera(m_camera.get());
            throw;
        }
        // The description changes only once the new camera has opened; the previous camera is
        // destroyed when this coroutine ends.
        m_description = camera;
    }

    void setPreview(QVideoSink *sink) override
    {
        m_sink = sink;
        m_session.setVideoSink(sink);
    }

    void release() override
    {
        // Runs at most once, and the destructor calls it too; afterwards openCamera refuses, so
        // initialize and setDescription throw.
        if (m_released)
            return;
        m_released = true;
        // Recording stops and the sink and camera are detached from the session before the QCamera
        // is destroyed.
        if (m_recorder.recorderState() != QMediaRecorder::StoppedState)
            m_recorder.stop();
        m_session.setVideoSink(nullptr);
        if (m_camera)
            m_camera->stop();
        m_session.setCamera(nullptr);
        m_camera.reset();
    }

private:
    QCoro::Task<void> openCamera(CameraDescription camera)
    {
        if (m_released)
            throw AppError(u"Камера освобождена"_s);
        const QCameraDevice device = deviceOf(camera);
        if (device.isNull())
            throw AppError(u"Камера не найдена: "_s + camera.name);
        auto opened = std::make_unique<QCamera>(device);
        opened->setCameraFormat(mediumFormat(device));
        QString error;
        // The handler writes a local by reference. It is disconnected before success returns; on
        // failure the camera, and the connection with it, is destroyed.
        QObject::connect(opened.get(), &QCamera::errorOccurred, opened.get(),
                         [&error](QCamera::Error, const QString &text) { error = text; });
        m_session.setCamera(opened.get());
        opened->start();
        const QPointer<QCamera> watched(opened.get());
        // Waits at most five seconds for activeChanged, and only when the camera is neither active
        // nor already in error; the state afterwards decides the outcome.
        if (!opened->isActive() && error.isEmpty())
            co_await qCoro(opened.get(), &QCamera::activeChanged, 5s);
        // watched is null if the camera object was destroyed during the wait.
        if (!watched || !opened->isActive())
            throw AppError(error.isEmpty() ? u"Камера не открылась"_s : error);
        QObject::disconnect(opened.get(), &QCamera::errorOccurred, nullptr, nullptr);
        m_camera = std::move(opened);
    }

    CameraDescription m_description;
    QString m_folder;
    QMediaCaptureSession m_session;
    QMediaRecorder m_recorder;
    std::unique_ptr<QAudioInput> m_audio;
    std::unique_ptr<QCamera> m_camera;
    QPointer<QVideoSink> m_sink;
    QString m_errorText;
    bool m_reported = false;
    bool m_released = false;
};

} // namespace

QCoro::Task<QList<CameraDescription>> QtCameraLayer::availableCameras()
{
    // A chat opened while the framework warms up waits for it here, not on the interface thread.
    co_await MediaWarmup::finished();
    QList<CameraDescription> cameras;
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    for (const QCameraDevice &device : devices)
        cameras.append({QString::fromUtf8(device.id()), device.description(), directionOf(device)});
    co_return cameras;
}

std::unique_ptr<CameraController> QtCameraLayer::createController(CameraDescription camera, QString outputFolder)
{
    // The controller opens no camera until initialize is awaited.
    return std::make_unique<QtCameraController>(std::move(camera), std::move(outputFolder));
}

std::shared_ptr<CameraLayer> CameraLayer::instance()
{
    QMutexLocker lock(&s_mutex);
    // Without an installed layer, a QtCameraLayer is made on the first call, and again after a
    // null was installed.
    if (!s_instance)
        s_instance = std::make_shared<QtCameraLayer>();
    return s_instance;
}

void CameraLayer::setInstance(std::shared_ptr<CameraLayer> layer)
{
    QMutexLocker lock(&s_mutex);
    s_instance = std::move(layer);
}

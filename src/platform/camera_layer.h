#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QVideoSink;

// The cameras of the system and the recording of a video note with one of them. The real layer
// stands on Qt Multimedia; tests install a test camera (these machines have no video device).
enum class LensDirection
{
    front,
    back,
    external
};

struct CameraDescription
{
    QString id;
    QString name;
    LensDirection lensDirection = LensDirection::external;
};

// One camera opened for a video note: preview, recording with sound, torch. Every operation that
// can fail throws AppError.
class CameraController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~CameraController() override = default;

    virtual CameraDescription description() const = 0;
    // Opens the camera; the controller is initialised once it has.
    virtual QCoro::Task<void> initialize() = 0;
    virtual bool isInitialized() const = 0;
    virtual QCoro::Task<void> startVideoRecording() = 0;
    virtual bool isRecordingVideo() const = 0;
    // Ends the recording and answers the file it wrote.
    virtual QCoro::Task<QString> stopVideoRecording() = 0;
    // Torch on, or flash off.
    virtual QCoro::Task<void> setTorch(bool on) = 0;
    // Goes on with another camera.
    virtual QCoro::Task<void> setDescription(CameraDescription camera) = 0;
    // Where the preview's pictures go; null stops them.
    virtual void setPreview(QVideoSink *sink) = 0;
    // Gives the camera back; the controller does nothing afterwards.
    virtual void release() = 0;

signals:
    // The recording under way reported its first duration: pictures and sound are being recorded.
    void recordingStarted();
    // The recording under way failed.
    void failed(const QString &errorText);
};

class CameraLayer
{
public:
    virtual ~CameraLayer() = default;
    virtual QCoro::Task<QList<CameraDescription>> availableCameras() = 0;
    // A controller for the camera at the medium resolution with sound, writing into the folder.
    virtual std::unique_ptr<CameraController> createController(CameraDescription camera, QString outputFolder) = 0;

    // The process's layer: the Qt one unless another was installed.
    static std::shared_ptr<CameraLayer> instance();
    static void setInstance(std::shared_ptr<CameraLayer> layer);
};

#pragma once

#include "platform/camera_layer.h"

// The cameras as Qt Multimedia sees them: QCamera in a QMediaCaptureSession recording MPEG-4
// (H.264, sound when a microphone exists) at medium quality.
class QtCameraLayer : public CameraLayer
{
public:
    QCoro::Task<QList<CameraDescription>> availableCameras() override;
    std::unique_ptr<CameraController> createController(CameraDescription camera, QString outputFolder) override;
};

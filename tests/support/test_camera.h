/*
 * Stands in for the platform camera in tests. TestCameraLayer lists the configured lenses and
 * builds a TestCameraController for each one requested, all sharing one TestCameraSettings through
 * which a test injects delays and failures and reads counters back. A controller must be
 * initialized before it records. Initializing renders a one-second clip with ffmpeg and starts a
 * 40 ms timer feeding generated frames to any preview sink, and each stop copies that clip into
 * the output folder. Every awaited step rechecks that the controller still exists and was not
 * released, so a release during a wait ends in an AppError.
 */
#pragma once

#include "core/app_error.h"
#include "platform/camera_layer.h"
#include "platform/process_runner.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <chrono>
#include <memory>

// A camera for machines without one: it shows a generated test pattern as its preview and
// "records" the ffmpeg program's test pattern with a tone, as long as the recording was held.
// Tests choose its lenses, delays and failures.
struct TestCameraSettings
{
    // Two lenses by default, one front and one back; the lens direction picks the ring colour in
    // the preview pattern.
    QList<CameraDescription> cameras{{QStringLiteral("test-front"), QStringLiteral("Фронтальная"), LensDirection::front},
                                     {QStringLiteral("test-back"), QStringLiteral("Основная"), LensDirection::back}};
    // Both the preview frames and the ffmpeg clip use this size.
    QSize size{640, 360};
    // Zero skips the wait entirely; a positive delay makes initialize or stop yield to the event
    // loop for that long first.
    std::chrono::milliseconds initializeDelay{0};
    std::chrono::milliseconds stopDelay{0};
    // Each flag makes the matching call throw an AppError instead of succeeding.
    bool failInitialize = false;
    bool failStart = false;
    bool failStop = false;
    bool refuseTorch = false;
    bool failSwitch = false;
    bool failListing = false;

    // What happened.
    int created = 0;
    // Counters shared by every controller of one layer; released rises once per controller,
    // however often release is called.
    int released = 0;
    // Counts every torch request, refused ones included, while switches counts only lens changes
    // that succeeded.
    int torchRequests = 0;
    int switches = 0;
};

class TestCameraController : public CameraController
{
public:
    TestCameraController(std::shared_ptr<TestCameraSettings> settings, CameraDescription camera, QString folder)
        : m_settings(std::move(settings)), m_description(std::move(camera)), m_folder(std::move(folder))
    {
        ++m_settings->created;
        // 40 ms gives 25 preview frames a second, the same rate as the clip.
        m_frames.setInterval(40);
        QObject::connect(&m_frames, &QTimer::timeout, this, [this] { pushFrame(); });
    }
    ~TestCameraController() override { release(); }

    CameraDescription description() const override { return m_description; }

    QCoro::Task<void> initialize() override
    {
        // The QPointer becomes null if the controller is destroyed while this coroutine is
        // suspended, so it is tested after each await before any member is touched.
        const QPointer<TestCameraController> self(this);
        if (m_settings->initializeDelay.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(m_settings->initializeDelay);
            co_await timer;
        }
        if (!self || m_released)
            throw AppError(QStringLiteral("Камера освобождена"));
        if (m_settings->failInitialize)
            throw AppError(QStringLiteral("Тестовая камера не открылась"));
        // The clip is made, or found in the cache, before the camera reports ready, so a later
        // stop only copies a file.
        m_clip = co_await clipOf(m_settings->size);
        if (!self || m_released)
            throw AppError(QStringLiteral("Камера освобождена"));
        m_initialized = true;
        // The timer starts only after initialization, and one frame goes out at once so a sink
        // attached earlier shows a picture before the first tick.
        m_frames.start();
        pushFrame();
    }
    bool isInitialized() const override { return m_initialized && !m_released; }

    QCoro::Task<void> startVideoRecording() override
    {
        if (!isInitialized())
            throw AppError(QStringLiteral("Камера не готова"));
        if (m_settings->failStart)
            throw AppError(QStringLiteral("Тестовая камера не начала запись"));
        m_recording = true;
        m_held.start();
        const QPointer<TestCameraController> self(this);
        // recordingStarted comes on a later turn of the event loop, after the caller has resumed,
        // and not at all if recording stopped or the controller was destroyed in between.
        QTimer::singleShot(0, this, [this, self] {
            if (self && m_recording)
                emit recordingStarted();
        });
        co_return;
    }
    bool isRecordingVideo() const override { return m_recording; }

    // One second of the test pattern with a tone at that size, made once per process.
    static QCoro::Task<QString> clipOf(QSize size)
    {
        // Cached by size for the whole process in a temporary folder that lasts until exit; a
        // cached path whose file has vanished is made again.
        static QHash<QString, QString> made;
        static QTemporaryDir folder;
        const QString key = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        if (made.contains(key) && QFileInfo::exists(made.value(key)))
            co_return made.value(key);
        const QString path = folder.filePath(QStringLiteral("clip_%1.mp4").arg(key));
        // Video and tone are each one second long; -shortest ends the file with the shorter
        // stream, and -y overwrites a leftover file of the same name.
        const QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc=size=%1x%2:rate=25:duration=1").arg(size.width()).arg(size.height()),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=660:duration=1"), QStringLiteral("-c:v"),
             QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
             QStringLiteral("-shortest"), QStringLiteral("-y"), path};
        const ProcessRunner::Result result = co_await ProcessRunner::run(QStringLiteral("ffmpeg"), arguments);
        // A failed run puts ffmpeg's error text in the AppError and caches nothing.
        if (!result.succeeded())
            throw AppError(QStringLiteral("ffmpeg: ") + QString::fromUtf8(result.standardError));
        made.insert(key, path);
        co_return path;
    }

    QCoro::Task<QString> stopVideoRecording() override
    {
        const QPointer<TestCameraController> self(this);
        if (m_settings->stopDelay.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(m_settings->stopDelay);
            co_await timer;
        }
        if (!self || m_released)
            throw AppError(QStringLiteral("Камера освобождена"));
        // Recording ends before the failStop check, so a failed stop still leaves the controller
        // not recording.
        m_recording = false;
        if (m_settings->failStop)
            throw AppError(QStringLiteral("Тестовая камера не остановилась"));
        // The name carries the current time in milliseconds, giving each stop its own file in the
        // output folder.
        const QString path = QDir(m_folder).filePath(
            QStringLiteral("video_%1.mp4").arg(QDateTime::currentMSecsSinceEpoch()));
        // The clip was made when the camera opened: a stop answers as a camera does, on the next
        // turn of the event loop, however busy the machine is.
        {
            QTimer turn;
            turn.setSingleShot(true);
            turn.start(0);
            co_await turn;
        }
        if (!self || m_released)
            throw AppError(QStringLiteral("Камера освобождена"));
        // An empty clip path means initialize never got as far as making the clip.
        if (m_clip.isEmpty() || !QFile::copy(m_clip, path))
            throw AppError(QStringLiteral("Тестовая камера не записала ролик"));
        co_return path;
    }

    QCoro::Task<void> setTorch(bool) override
    {
        ++m_settings->torchRequests;
        if (m_settings->refuseTorch)
            throw AppError(QStringLiteral("Фонарик не поддерживается"));
        co_return;
    }

    QCoro::Task<void> setDescription(CameraDescription camera) override
    {
        // The check comes before the counter, so a refused switch leaves both the count and the
        // current lens unchanged.
        if (m_settings->failSwitch)
            throw AppError(QStringLiteral("Камера не переключается"));
        ++m_settings->switches;
        m_description = std::move(camera);
        co_return;
    }

    void setPreview(QVideoSink *sink) override
    {
        m_sink = sink;
        // A new sink gets a frame at once instead of waiting for the timer; a null sink or an
        // uninitialized camera makes this do nothing.
        pushFrame();
    }

    void release() override
    {
        // Returns early on a repeat call; the destructor also calls it, so an explicit release
        // followed by destruction is counted once.
        if (m_released)
            return;
        m_released = true;
        m_recording = false;
        m_frames.stop();
        ++m_settings->released;
    }

    // The pattern the preview shows: colour bars and a ring that moves with each frame.
    static QImage pattern(QSize size, int frame, bool front)
    {
        QImage image(size, QImage::Format_ARGB32);
        QPainter p(&image);
        const QList<QColor> bars{Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
        // The +1 covers the remainder of integer division: at 640 pixels, 640 / 7 = 91 would leave
        // 3 pixels bare, while 7 bars of 92 reach 644 and the painter clips the excess.
        const int w = size.width() / int(bars.size()) + 1;
        for (int i = 0; i < bars.size(); ++i)
            p.fillRect(i * w, 0, w, size.height() * 3 / 4, bars[i]);
        QLinearGradient ramp(0, 0, size.width(), 0);
        ramp.setColorAt(0, Qt::black);
        ramp.setColorAt(1, Qt::white);
        // Bars fill the top three quarters and a black-to-white ramp the bottom quarter: 270 and
        // 90 rows at a height of 360.
        p.fillRect(0, size.height() * 3 / 4, size.width(), size.height() / 4, ramp);
        p.setPen(QPen(front ? Qt::black : Qt::darkRed, 6));
        const int r = size.height() / 6;
        // The ring moves 8 pixels per frame and wraps at the width, so at 640 wide frame 80 is
        // back at x 0; its radius is a sixth of the height, 60 at 360.
        p.drawEllipse(QPoint((frame * 8) % size.width(), size.height() / 2), r, r);
        return image;
    }

private:
    void pushFrame()
    {
        if (!m_sink || !isInitialized())
            return;
        const QImage image = pattern(m_settings->size, m_frame++, m_description.lensDirection == LensDirection::front);
        QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
        // A frame that cannot be mapped is skipped, and the timer tries again on its next tick.
        if (!frame.map(QVideoFrame::WriteOnly))
            return;
        // Copied row by row because the frame's bytes per line may differ from the image's; each
        // ARGB32 pixel is four bytes, which on little-endian machines lie in memory as blue,
        // green, red, alpha, the order BGRA8888 names.
        for (int y = 0; y < image.height(); ++y)
            memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(image.width()) * 4);
        frame.unmap();
        m_sink->setVideoFrame(frame);
    }

    std::shared_ptr<TestCameraSettings> m_settings;
    CameraDescription m_description;
    QString m_folder;
    QString m_clip;
    // A QPointer, so a sink destroyed elsewhere reads as null and pushFrame stops writing to it.
    QPointer<QVideoSink> m_sink;
    QTimer m_frames;
    QElapsedTimer m_held;
    int m_frame = 0;
    // isInitialized needs this flag set and m_released clear; nothing clears m_released once it is
    // set.
    bool m_initialized = false;
    bool m_recording = false;
    bool m_released = false;
};

class TestCameraLayer : public CameraLayer
{
public:
    // One settings object per layer, handed to every controller it creates, so a test sets flags
    // and reads counters here.
    std::shared_ptr<TestCameraSettings> settings = std::make_shared<TestCameraSettings>();

    QCoro::Task<QList<CameraDescription>> availableCameras() override
    {
        if (settings->failListing)
            throw AppError(QStringLiteral("Камеры недоступны"));
        co_return settings->cameras;
    }
    std::unique_ptr<CameraController> createController(CameraDescription camera, QString outputFolder) override
    {
        return std::make_unique<TestCameraController>(settings, std::move(camera), std::move(outputFolder));
    }

    // Installs a fresh one as the process's camera layer.
    static std::shared_ptr<TestCameraLayer> install()
    {
        auto layer = std::make_shared<TestCameraLayer>();
        // Replaces the process-wide layer, so code asking CameraLayer for cameras gets this one;
        // the returned pointer lets the test keep configuring it.
        CameraLayer::setInstance(layer);
        return layer;
    }
};

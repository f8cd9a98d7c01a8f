#include "platform/media_warmup.h"

#include <QCameraDevice>
#include <QCoro/QCoroTask>
#include <QLibrary>
#include <QMediaDevices>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

bool gstreamerStarted()
{
    using IsInitialized = int (*)();
    const auto isInitialized =
        reinterpret_cast<IsInitialized>(QLibrary(u"gstreamer-1.0"_s, 0).resolve("gst_is_initialized"));
    return isInitialized && isInitialized();
}

} // namespace

// The warm-up against the installed backend: GStreamer starts on a pool thread, and the media
// framework that the interface thread then starts works on top of it.
class TstMediaWarmup : public QObject
{
    Q_OBJECT

private slots:
    void startsTheFrameworkAwayFromTheCaller()
    {
        if (!QFileInfo(MediaWarmup::backendPluginPath()).isFile())
            QSKIP("no GStreamer backend installed");
        QCOMPARE(QCoro::waitFor(MediaWarmup::finished()), MediaWarmup::Outcome::notStarted);
        QVERIFY(!gstreamerStarted());

        MediaWarmup::start();
        MediaWarmup::start(); // once per process
        QCOMPARE(QCoro::waitFor(MediaWarmup::finished()), MediaWarmup::Outcome::warmed);
        QVERIFY(gstreamerStarted());

        // The framework's own start on this thread after it lists the devices.
        const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
        for (const QCameraDevice &camera : cameras)
            QVERIFY(!camera.id().isEmpty());
    }
};

QTEST_MAIN(TstMediaWarmup)
#include "tst_media_warmup.moc"

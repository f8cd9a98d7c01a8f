/*
 * Does the media backend's costly first load once per process on a pool thread. start() checks the
 * environment and the plugin file, then stores either a ready "skipped" result or the future of
 * warm() in a mutex-guarded global. finished() lets a coroutine await that future. warm() loads
 * the plugin library, starts GStreamer through functions resolved by name and runs one device
 * probe.
 */
#include "platform/media_warmup.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QLibrary>
#include <QLibraryInfo>
#include <QMutex>
#include <QtConcurrent>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

QMutex s_mutex;
// Empty until the first start(), and never reset afterwards, so start() acts only once.
std::optional<QFuture<MediaWarmup::Outcome>> s_warming;

// GStreamer has no headers here, only the library the plugin brought in; these are its C calls.
struct Gst
{
    using InitCheck = int (*)(int *, char ***, void **);
    using MonitorNew = void *(*)();
    using AddFilter = unsigned (*)(void *, const char *, void *);
    using MonitorStart = int (*)(void *);
    using MonitorCall = void (*)(void *);

    InitCheck initCheck = nullptr;
    MonitorNew monitorNew = nullptr;
    AddFilter addFilter = nullptr;
    MonitorStart monitorStart = nullptr;
    MonitorCall monitorStop = nullptr;
    MonitorCall unref = nullptr;

    Gst()
    {
        // Asks for the library by name with major version 0; any symbol that does not resolve
        // stays null.
        QLibrary library(u"gstreamer-1.0"_s, 0);
        initCheck = reinterpret_cast<InitCheck>(library.resolve("gst_init_check"));
        monitorNew = reinterpret_cast<MonitorNew>(library.resolve("gst_device_monitor_new"));
        addFilter = reinterpret_cast<AddFilter>(library.resolve("gst_device_monitor_add_filter"));
        monitorStart = reinterpret_cast<MonitorStart>(library.resolve("gst_device_monitor_start"));
        monitorStop = reinterpret_cast<MonitorCall>(library.resolve("gst_device_monitor_stop"));
        unref = reinterpret_cast<MonitorCall>(library.resolve("gst_object_unref"));
    }
    // The probe needs all five calls; initCheck is checked on its own.
    bool canProbe() const { return monitorNew && addFilter && monitorStart && monitorStop && unref; }
};

MediaWarmup::Outcome warm(const QString &plugin)
{
    // Loaded and kept: Qt's own load of the same file then finds it mapped and relocated.
    QLibrary backend(plugin);
    // A plugin that fails to load is logged with the loader's message and reported as failed.
    if (!backend.load()) {
        qInfo().noquote() << u"Медиа: модуль не загружен заранее: "_s + backend.errorString();
        return MediaWarmup::Outcome::failed;
    }
    // The backend's own start calls this too; the second call returns at once.
    const Gst gst;
    // gst_init_check answers nonzero on success; the null arguments pass no command line.
    if (!gst.initCheck || !gst.initCheck(nullptr, nullptr, nullptr))
        return MediaWarmup::Outcome::failed;
    // A device probe started and stopped loads the probes' plugins (cameras, sound) once.
    if (gst.canProbe()) {
        void *monitor = gst.monitorNew();
        for (const char *kind : {"Video/Source", "Audio/Source", "Audio/Sink"})
            gst.addFilter(monitor, kind, nullptr);
        // The monitor is stopped only if it started, and unreferenced in both cases.
        if (gst.monitorStart(monitor))
            gst.monitorStop(monitor);
        gst.unref(monitor);
    }
    return MediaWarmup::Outcome::warmed;
}

} // namespace

QString MediaWarmup::backendPluginPath()
{
    return QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath))
        .filePath(u"multimedia/libgstreamermediaplugin.so"_s);
}

void MediaWarmup::start()
{
    QMutexLocker lock(&s_mutex);
    if (s_warming)
        return;
    const QByteArray chosen = qgetenv("QT_MEDIA_BACKEND");
    const QString plugin = backendPluginPath();
    // For example, QT_MEDIA_BACKEND=ffmpeg or a missing plugin file gives a ready "skipped"
    // future, so finished() still ends at once; unset or "gstreamer" with the file present warms
    // on the pool.
    if ((!chosen.isEmpty() && chosen != "gstreamer") || !QFileInfo(plugin).isFile())
        s_warming = QtFuture::makeReadyFuture(Outcome::skipped);
    else
        s_warming = QtConcurrent::run(warm, plugin);
}

bool MediaWarmup::started()
{
    QMutexLocker lock(&s_mutex);
    return s_warming.has_value();
}

QCoro::Task<MediaWarmup::Outcome> MediaWarmup::finished()
{
    QFuture<Outcome> warming;
    {
        QMutexLocker lock(&s_mutex);
        if (!s_warming)
            co_return Outcome::notStarted;
        // The future is copied under the lock and awaited after it is released, so a waiting
        // coroutine never holds the mutex against start() or started().
        warming = *s_warming;
    }
    co_return co_await warming;
}

#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The media framework's first use loads its backend (a plugin and some fifteen libraries), starts
// GStreamer, which reads its plugin registry and rebuilds it after the system's plugins changed,
// and loads the device probes: tens of milliseconds, over a second for a rebuild, on whichever
// thread asks first. That would be the interface thread (the camera list of the first chat opened,
// the first voice note), so start() does it on a pool thread once the main window is up. What is
// left for the interface thread is the backend's own set-up and the device list.
namespace MediaWarmup {

enum class Outcome
{
    notStarted,
    skipped,
    warmed,
    failed
};

// Once per process; later calls do nothing. Skipped when the environment names another backend or
// the plugin is not where Qt looks for it.
void start();

// Whether start() has been called in this process.
bool started();

// The backend plugin Qt will load.
QString backendPluginPath();

// Ends when the warm-up that start() began has ended, at once when none began. Awaited before the
// framework's first use, so that a chat opened at once waits here rather than on GStreamer's lock.
QCoro::Task<Outcome> finished();

} // namespace MediaWarmup

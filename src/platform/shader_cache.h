#pragma once

#include <QString>

// The GL driver's shader cache (Mesa) keeps its index in a shared mapping of a file that it only
// truncates to size. On a full disk the first write into a page that was never allocated kills the
// process with SIGBUS, in the render thread, at any time. Before the driver loads, this backs every
// page of an existing index, and turns the cache off for this run when that cannot be done.
namespace ShaderCache {

enum class Outcome { untouched, backed, disabled };

// The folder the driver will use: MESA_SHADER_CACHE_DIR, else XDG_CACHE_HOME, else ~/.cache, each
// with "mesa_shader_cache" below it.
QString folder();

// Free bytes below which a run without an index yet keeps the cache off: the driver would create a
// sparse index there, and a disk this close to full fills under it.
constexpr qint64 kMinimumFreeBytes = 64LL * 1024 * 1024;

// Call before the first window. Sets MESA_SHADER_CACHE_DISABLE when it turns the cache off; a
// cache already turned off in the environment is left as it is.
Outcome prepare();
Outcome prepare(const QString &folder);

} // namespace ShaderCache

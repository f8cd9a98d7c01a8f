/*
 * Keeps one process-wide opener behind a mutex, created lazily as a DesktopOpener, which turns
 * down invalid URLs and empty paths before it asks QDesktopServices.
 */
#include "platform/system_opener.h"

#include <QDesktopServices>
#include <QMutex>

namespace {
QMutex s_instanceMutex;
std::shared_ptr<SystemOpener> s_instance;
} // namespace

std::shared_ptr<SystemOpener> SystemOpener::instance()
{
    QMutexLocker lock(&s_instanceMutex);
    // This also runs after setInstance(nullptr), so the next caller gets a fresh desktop opener.
    // Callers still holding the old pointer keep that opener alive.
    if (!s_instance)
        s_instance = std::make_shared<DesktopOpener>();
    return s_instance;
}

void SystemOpener::setInstance(std::shared_ptr<SystemOpener> opener)
{
    QMutexLocker lock(&s_instanceMutex);
    s_instance = std::move(opener);
}

bool DesktopOpener::openUrl(const QUrl &url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool DesktopOpener::openFile(const QString &path)
{
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

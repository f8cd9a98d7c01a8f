#include "platform/system_opener.h"

#include <QDesktopServices>

namespace {

std::function<bool(const QUrl &)> &hook()
{
    static std::function<bool(const QUrl &)> instance;
    return instance;
}

} // namespace

void SystemOpener::setHook(std::function<bool(const QUrl &)> hook)
{
    ::hook() = std::move(hook);
}

bool SystemOpener::openUrl(const QUrl &url)
{
    if (const auto &replacement = hook())
        return replacement(url);
    return QDesktopServices::openUrl(url);
}

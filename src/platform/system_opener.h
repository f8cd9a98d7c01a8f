#pragma once

#include <QUrl>

#include <functional>

// Opens a file or a link with the system's default handler (QDesktopServices, which starts the
// handler with an argument list, never through a shell). The hook, when set, takes every call
// in its place for the whole process: tests record what would have been opened.
class SystemOpener
{
public:
    // An empty hook restores the system's handler.
    static void setHook(std::function<bool(const QUrl &)> hook);
    // Whether the handler took the address.
    static bool openUrl(const QUrl &url);
};

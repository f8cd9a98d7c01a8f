#pragma once

#include <QString>
#include <QUrl>

#include <memory>

// Hands links and files to the desktop's default applications (the browser, the file's viewer).
// Nothing passes through a command interpreter.
class SystemOpener
{
public:
    virtual ~SystemOpener() = default;

    // Each answers whether the desktop took the request.
    virtual bool openUrl(const QUrl &url) = 0;
    virtual bool openFile(const QString &path) = 0;

    // The process-wide opener: the desktop's, unless one was installed (tests install a recording one).
    static std::shared_ptr<SystemOpener> instance();
    // Null puts the desktop's opener back.
    static void setInstance(std::shared_ptr<SystemOpener> opener);
};

// The desktop's opener, through QDesktopServices.
class DesktopOpener : public SystemOpener
{
public:
    bool openUrl(const QUrl &url) override;
    bool openFile(const QString &path) override;
};

#pragma once

#include "platform/system_opener.h"

#include <QList>
#include <QStringList>
#include <QUrl>

// Takes every link and file it is asked to open, instead of the desktop; answers as told.
class RecordingOpener : public SystemOpener
{
public:
    bool accept = true;
    QList<QUrl> urls;
    QStringList files;

    bool openUrl(const QUrl &url) override
    {
        urls.append(url);
        return accept;
    }
    bool openFile(const QString &path) override
    {
        files.append(path);
        return accept;
    }
};

#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>

// Replaces a whole file in one step: the data goes to a temporary file beside it, which is
// renamed over the old one only once everything is written, so a crash leaves the old file.
struct AtomicFileWrite
{
    // Empty: keep the permissions QSaveFile gives (the old file's, else the default).
    QFileDevice::Permissions permissions;
    // Called after the data is written and before the rename; answering false abandons the
    // write as an interruption would. Tests use it; production code leaves it empty.
    std::function<bool()> beforeCommit;
};

// Answers an empty text on success, else what went wrong (path and reason).
QString writeFileAtomically(const QString &path, const QByteArray &data, const AtomicFileWrite &options = {});

// Why a write to file failed, in words for the user. A short write (written, when it is 0 or
// more) sets no reason of its own: on a file it means the disk had no room for the rest.
QString writeFailure(const QFileDevice &file, qint64 written = -1);

// Copies the whole of in (open for reading) into out (open for writing, best unbuffered, so that
// a refused write shows here), in pieces. Empty on success, else why: a read that fails or ends
// short of in's size, or a write the disk refuses. Closing and removing are the caller's.
QString copyWhole(QFileDevice &in, QFileDevice &out);

#pragma once

#include <QString>
#include <QUrl>

// The address of a local file for an image view, or an empty one when the file is gone or is no
// image: a view then draws nothing instead of failing to decode it. Only the header is read.
QUrl localImageUrl(const QString &path);

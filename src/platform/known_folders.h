#pragma once

#include <QString>

// The per-user folders the client keeps its files in. Each answer is an absolute path.
namespace KnownFolders {
// Private data of the application (databases, stores); created when missing.
QString applicationSupport();
// Documents and downloads: the folder XDG_DOCUMENTS_DIR or XDG_DOWNLOAD_DIR names when it is an
// absolute path, else the user's own.
QString documents();
QString temporary();
QString downloads();
} // namespace KnownFolders

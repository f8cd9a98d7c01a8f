#pragma once

#include <QString>

// The per-user folders the client keeps its files in. Each answer is an absolute path.
namespace KnownFolders {
// Private data of the application (databases, stores); created when missing.
QString applicationSupport();
QString documents();
QString temporary();
QString downloads();
} // namespace KnownFolders

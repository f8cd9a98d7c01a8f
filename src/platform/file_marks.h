#pragma once

#include <QString>

#include <optional>

// A small mark that a file carries on its own (a user extended attribute), naming the owner this
// client wrote it for. A file someone else put at the same path carries no mark, so it can be told
// apart from one of ours without trusting the name. Links are never followed.
namespace FileMarks {

// Marks path as written for owner; false when the file system keeps no marks there.
bool mark(const QString &path, const QString &owner);
// The owner marked on path; none when it carries no mark or cannot be read.
std::optional<QString> ownerOf(const QString &path);
// Whether the file system of path keeps marks at all (false also when path does not exist).
bool kept(const QString &path);

} // namespace FileMarks

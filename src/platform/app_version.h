#pragma once

#include <QString>

#include <optional>

namespace AppVersion {
// The running program's version text; none when it is not known.
std::optional<QString> running();

// Compares two versions as numbers, part by part ("1.10" is above "1.9"; "1.2" equals "1.2.0"):
// below 0, 0 or above 0. None when either is no version: parts of decimal digits only, joined by
// single dots, nothing else (no blank, sign or suffix).
std::optional<int> compare(const QString &a, const QString &b);
} // namespace AppVersion

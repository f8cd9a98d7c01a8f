#pragma once

#include <QString>

#include <optional>

namespace AppVersion {
// The running program's version text; none when it is not known.
std::optional<QString> running();
} // namespace AppVersion

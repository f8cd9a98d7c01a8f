#pragma once

#include "core/app_error.h"

#include <QString>
#include <exception>

// The text form of a caught failure as diagnostics and error fields show it: "Exception: " and the
// message for our own errors, the library's description for anything else.
inline QString failureText(const std::exception &e)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&e))
        return appError->text();
    return QString::fromUtf8(e.what());
}

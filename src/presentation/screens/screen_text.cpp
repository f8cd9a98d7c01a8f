/*
 * Turns a caught exception into screen text: an AppError's own text, otherwise "Exception: "
 * followed by what().
 */
#include "presentation/screens/screen_text.h"

#include "core/app_error.h"

using namespace Qt::StringLiterals;

QString errorTextForm(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->text();
    return u"Exception: "_s + QString::fromUtf8(error.what());
}

QString strippedErrorText(const std::exception &error)
{
    return errorTextForm(error).remove(u"Exception: "_s);
}

#pragma once

#include <QString>

#include <exception>

// The text a screen shows for a failure: the error's text form ("Exception: " + message).
QString errorTextForm(const std::exception &error);
// The same with every "Exception: " removed, as most screens show it.
QString strippedErrorText(const std::exception &error);

#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

// What the screens' state classes take from the application shell, which lives in the layer
// above them. The shell installs it once (installScreenEnvironment); tests install their own.
struct ScreenEnvironment
{
    // The process-wide id of the chat on screen.
    std::function<std::optional<qint64>()> activeChatId;
    std::function<void(std::optional<qint64>)> setActiveChatId;

    static ScreenEnvironment &current();
};

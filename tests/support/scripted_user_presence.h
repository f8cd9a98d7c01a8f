#pragma once

#include "platform/user_presence.h"

#include <QQueue>
#include <QStringList>

#include <optional>
#include <stdexcept>

// The user-presence prompt as a test scripts it: the availability it reports, and each prompt
// answered with the next scripted answer (none: the prompt fails). Every reason shown is kept.
class ScriptedUserPresence : public UserPresence
{
public:
    QCoro::Task<Availability> availability() override
    {
        const Availability copy = answers; // co_return of a member would move it away
        co_return copy;
    }
    QCoro::Task<bool> authenticate(QString reason) override
    {
        reasons.append(reason);
        const std::optional<bool> answer = prompts.isEmpty() ? std::optional<bool>(false) : prompts.dequeue();
        if (!answer)
            throw std::runtime_error("prompt failed");
        co_return *answer;
    }

    // Installs a fresh one as the process's facility, available or not.
    static std::shared_ptr<ScriptedUserPresence> install(bool available)
    {
        auto presence = std::make_shared<ScriptedUserPresence>();
        if (available)
            presence->answers = {true, true, {QStringLiteral("fingerprint")}};
        UserPresence::setInstance(presence);
        return presence;
    }

    Availability answers{};
    QQueue<std::optional<bool>> prompts;
    QStringList reasons;
};

/*
 * A process-wide counter and a count of running sign-outs decide whether a mark taken earlier
 * still stands.
 */
#include "core/session_generation.h"

#include "core/app_error.h"

using namespace Qt::StringLiterals;

namespace {

quint64 s_generation = 0;
int s_signOuts = 0;

} // namespace

SessionGeneration::SessionGeneration() : m_value(s_generation) {}

bool SessionGeneration::isCurrent() const
{
    // Equal values are not enough on their own: a mark taken during a sign-out holds the
    // already-bumped value, so the running count rejects it too.
    return m_value == s_generation && s_signOuts == 0;
}

void SessionGeneration::ensureCurrent() const
{
    if (!isCurrent())
        throw AppError(endedText());
}

bool SessionGeneration::signOutUnderWay()
{
    return s_signOuts > 0;
}

void SessionGeneration::beginSignOut()
{
    ++s_generation;
    ++s_signOuts;
}

void SessionGeneration::endSignOut()
{
    ++s_generation;
    if (s_signOuts > 0)
        --s_signOuts;
}

QString SessionGeneration::endedText()
{
    return u"Сеанс завершён: выполнен выход из аккаунта"_s;
}

/*
 * Holds the process-wide UserPresence behind a mutex, created lazily as UnavailableUserPresence.
 * That default answers unavailable and turns down every prompt without showing one.
 */
#include "platform/user_presence.h"

#include <QMutex>

namespace {
QMutex s_mutex;
std::shared_ptr<UserPresence> s_instance;
} // namespace

QCoro::Task<UserPresence::Availability> UnavailableUserPresence::availability()
{
    // Every field keeps its default of false or empty, so usable() is false.
    co_return Availability{};
}

QCoro::Task<bool> UnavailableUserPresence::authenticate(QString)
{
    co_return false;
}

std::shared_ptr<UserPresence> UserPresence::instance()
{
    QMutexLocker lock(&s_mutex);
    // This also runs after setInstance(nullptr), which brings back the unavailable default.
    if (!s_instance)
        s_instance = std::make_shared<UnavailableUserPresence>();
    return s_instance;
}

void UserPresence::setInstance(std::shared_ptr<UserPresence> presence)
{
    QMutexLocker lock(&s_mutex);
    s_instance = std::move(presence);
}

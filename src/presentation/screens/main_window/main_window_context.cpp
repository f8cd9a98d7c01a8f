/*
 * Reaches the chat list and the signed-in user through hooks of the current screen environment,
 * giving none when a hook is unset; entry scans the provider's contacts in order for the first
 * matching id, or gives none without a provider.
 */
#include "presentation/screens/main_window/main_window_context.h"

#include "logic/contact_provider.h"
#include "presentation/screen_environment.h"

ContactProvider *MainWindowContext::provider() const
{
    const auto &hook = ScreenEnvironment::current().contactProvider;
    return hook ? hook() : nullptr;
}

std::optional<qint64> MainWindowContext::signedInUserId() const
{
    const auto &hook = ScreenEnvironment::current().signedInUserId;
    return hook ? hook() : std::nullopt;
}

std::optional<Contact> MainWindowContext::entry(qint64 userId) const
{
    if (ContactProvider *contacts = provider()) {
        for (const Contact &c : contacts->contacts()) {
            if (c.id() == userId)
                return c;
        }
    }
    return std::nullopt;
}

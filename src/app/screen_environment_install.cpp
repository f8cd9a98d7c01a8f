/*
 * Fills the process-wide ScreenEnvironment with lambdas that reach the app globals, registry,
 * navigator and notification service when each is called, not when installed, and sets the desktop
 * file picker unless one is set already. The navigator's constructor calls it, so the lambdas that
 * use navigatorKey run only once the navigator exists.
 */
#include "app/screen_environment_install.h"

#include "app/app_globals.h"
#include "app/app_registry.h"
#include "app/quick_file_picker.h"
#include "data/datasources/local_db_service.h"
#include "logic/auth_provider.h"
#include "platform/desktop_notifications.h"
#include "platform/portal_file_picker.h"
#include "presentation/screen_environment.h"

void installScreenEnvironment()
{
    ScreenEnvironment &env = ScreenEnvironment::current();
    env.activeChatId = [] { return AppGlobals::instance()->activeChatId(); };
    env.setActiveChatId = [](std::optional<qint64> id) { AppGlobals::instance()->setActiveChatId(id); };
    env.authProvider = [] { return AppRegistry::authProvider(); };
    env.contactProvider = [] { return AppRegistry::contactProvider(); };
    env.cryptoService = [] { return &AppRegistry::cryptoService(); };
    // The root observer's top page, or null when no route is open.
    env.currentPage = [] { return navigatorKey()->routeObserver()->currentPage(); };
    env.replaceRoute = [](const QString &route, const QVariantMap &properties) {
        // The navigator's answer shrinks to whether a page was created; null means an unknown
        // route or no mounted view.
        return navigatorKey()->replace(route, properties, Navigator::Page) != nullptr;
    };
    env.prepareRoute = [](const QString &route) { navigatorKey()->prepare(route); };
    env.pushRoute = [](const QString &route, const QVariantMap &properties) {
        // Unlike replaceRoute, the page itself is returned, or null.
        return navigatorKey()->push(route, properties, Navigator::Page);
    };
    env.signedInUserId = [] { return AppRegistry::authProvider()->userId(); };
    env.localDb = [] { return LocalDbService::instance(); };
    env.showNotification = [](qint64 id, QString title, QString body, QString payload) {
        return localNotifications()->show(id, std::move(title), std::move(body), std::move(payload));
    };
    env.cancelNotification = [](qint64 id) { localNotifications()->cancel(id); };
    // Tests install their own picker before the shell starts.
    if (!FilePicker::instance())
        FilePicker::setInstance(desktopFilePicker());
}

// bus selects the D-Bus connection on which the portal is looked for and used.
std::shared_ptr<FilePicker> desktopFilePicker(const QDBusConnection &bus)
{
    // The desktop's portal; else Qt Quick's dialog, which is the platform theme's own where the
    // theme offers one and Qt Quick's fallback only where it does not.
    if (PortalFilePicker::available(bus))
        return std::make_shared<PortalFilePicker>(bus);
    // Reached when the portal is not available on that bus.
    return std::make_shared<QuickFilePicker>();
}

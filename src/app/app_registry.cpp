/*
 * Makes the application's long-lived services lazily, each in a function-local static that is
 * built on its first request and never deleted. The observable ones reach QML through the
 * singleton factories at the end, and those factories mark each object as C++-owned so that no
 * engine frees it. The auth provider is made only after its shell hooks are set. Those hooks reach
 * the navigator, the contact provider and the theme provider only when they run.
 */
#include "app/app_registry.h"

#include "app/app_globals.h"
#include "app/theme_bridge.h"
#include "data/datasources/ws_client.h"
#include "data/repositories/contact_repository.h"
#include "domain/services/crypto_service.h"
#include "domain/services/rest_network_access.h"
#include "presentation/widgets/chat_notifications.h"

using namespace Qt::StringLiterals;

namespace {

// The registry's objects belong to no engine: QML must never delete them.
template<typename T>
T *lentToQml(T *object)
{
    // Without CppOwnership, the JavaScript engine could delete the object it received from a
    // create function.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

} // namespace

CryptoService &AppRegistry::cryptoService()
{
    static CryptoService *const crypto = new CryptoService();
    return *crypto;
}

SocketService &AppRegistry::socketService()
{
    return SocketService::instance();
}

AuthProvider *AppRegistry::authProvider()
{
    static AuthProvider *const auth = [] {
        // The hooks are set before construction. Each hook resolves its target only when it is
        // called, so none of those objects is made here.
        AuthProvider::setShellHooks({
            .hasMountedNavigator = [] { return navigatorKey()->hasMountedElement(); },
            .clearContactProviderCache = [] { contactProvider()->clearCache(); },
            .showLoginScreen = [] { navigatorKey()->replaceAll(u"/login"_s, {}, Navigator::Fade); },
            .forgetChatList = [] { contactProvider()->reset(); },
            .closeNotifications = [] { ChatNotifications::cancelAll(); },
            .forgetWallpaper = [] { themeProvider()->forgetWallpaper(); },
        });
        return new AuthProvider(RestNetworkAccess::shared());
    }();
    return auth;
}

ContactProvider *AppRegistry::contactProvider()
{
    // Lives as long as the shared manager's requests: it shares the account's connection.
    static ContactProvider *const contacts =
        new ContactProvider(cryptoService(), std::make_unique<ContactRepository>(RestNetworkAccess::shared()));
    return contacts;
}

ThemeProvider *AppRegistry::themeProvider()
{
    static ThemeProvider *const theme = new ThemeProvider();
    return theme;
}

void AppRegistry::bindShellTheme()
{
    // A second call returns at once, so the theme's changed signal is connected to ThemeBridge
    // only once.
    static bool bound = false;
    if (bound)
        return;
    bound = true;
    ThemeProvider *theme = themeProvider();
    const auto apply = [theme] {
        const ThemeData data = theme->themeData();
        ThemeBridge::instance()->setSeedColor(data.seedColor);
        ThemeBridge::instance()->setDark(data.dark);
    };
    // The connection follows later changes, and the direct call right after it copies the current
    // seed and brightness now.
    QObject::connect(theme, &ThemeProvider::changed, ThemeBridge::instance(), apply);
    apply();
}

ThemeProvider *ThemeProviderForeign::create(QQmlEngine *, QJSEngine *)
{
    return lentToQml(AppRegistry::themeProvider());
}

AuthProvider *AuthProviderForeign::create(QQmlEngine *, QJSEngine *)
{
    return lentToQml(AppRegistry::authProvider());
}

ContactProvider *ContactProviderForeign::create(QQmlEngine *, QJSEngine *)
{
    return lentToQml(AppRegistry::contactProvider());
}

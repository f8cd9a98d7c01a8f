#include "app/app_registry.h"

#include "app/theme_bridge.h"
#include "domain/services/crypto_service.h"

namespace {

// The registry's objects belong to no engine: QML must never delete them.
template<typename T>
T *lentToQml(T *object)
{
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

} // namespace

CryptoService &AppRegistry::cryptoService()
{
    static CryptoService *const crypto = new CryptoService();
    return *crypto;
}

ThemeProvider *AppRegistry::themeProvider()
{
    static ThemeProvider *const theme = new ThemeProvider();
    return theme;
}

void AppRegistry::bindShellTheme()
{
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
    QObject::connect(theme, &ThemeProvider::changed, ThemeBridge::instance(), apply);
    apply();
}

ThemeProvider *ThemeProviderForeign::create(QQmlEngine *, QJSEngine *)
{
    return lentToQml(AppRegistry::themeProvider());
}

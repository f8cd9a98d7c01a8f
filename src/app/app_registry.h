#pragma once

#include "core/theme_manager.h"
#include "logic/auth_provider.h"
#include "logic/contact_provider.h"

#include <QObject>
#include <QQmlEngine>

class CryptoService;
class SocketService;

// The long-lived objects of the application: each is made the first time someone asks for it
// and then kept until the program ends. QML reads the observable ones as singletons.
namespace AppRegistry {

CryptoService &cryptoService();
SocketService &socketService();
// Made with the shell's hooks installed: the navigator's state, the chat-key cache and the list
// of the registry's ContactProvider, the chat notifications, and the sign-in screen in place of
// every route.
AuthProvider *authProvider();
ThemeProvider *themeProvider();
// Made with the registry's CryptoService.
ContactProvider *contactProvider();

// The shell's look follows the theme settings: ThemeBridge takes their seed and brightness
// (and blends over its 300 ms whenever they change).
void bindShellTheme();

} // namespace AppRegistry

// QML's singletons: the registry's instances.
struct AuthProviderForeign
{
    Q_GADGET
    QML_FOREIGN(AuthProvider)
    QML_NAMED_ELEMENT(AuthProvider)
    QML_SINGLETON

public:
    static AuthProvider *create(QQmlEngine *, QJSEngine *);
};

struct ContactProviderForeign
{
    Q_GADGET
    QML_FOREIGN(ContactProvider)
    QML_NAMED_ELEMENT(ContactProvider)
    QML_SINGLETON

public:
    static ContactProvider *create(QQmlEngine *, QJSEngine *);
};

struct ThemeProviderForeign
{
    Q_GADGET
    QML_FOREIGN(ThemeProvider)
    QML_NAMED_ELEMENT(ThemeProvider)
    QML_SINGLETON

public:
    static ThemeProvider *create(QQmlEngine *, QJSEngine *);
};

#pragma once

#include "core/theme_manager.h"

#include <QObject>
#include <QQmlEngine>

class CryptoService;

// The long-lived objects of the application: each is made the first time someone asks for it
// and then kept until the program ends. QML reads the observable ones as singletons.
namespace AppRegistry {

CryptoService &cryptoService();
ThemeProvider *themeProvider();

// The shell's look follows the theme settings: ThemeBridge takes their seed and brightness
// (and blends over its 300 ms whenever they change).
void bindShellTheme();

} // namespace AppRegistry

// QML's ThemeProvider: the registry's instance.
struct ThemeProviderForeign
{
    Q_GADGET
    QML_FOREIGN(ThemeProvider)
    QML_NAMED_ELEMENT(ThemeProvider)
    QML_SINGLETON

public:
    static ThemeProvider *create(QQmlEngine *, QJSEngine *);
};

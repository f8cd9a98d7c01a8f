/*
 * Registers each screen's route name against its QML file in the compiled-in module, without
 * default properties, so a page gets only what the caller passes; the navigator's constructor
 * calls it.
 */
#include "app/route_table.h"

#include "presentation/screens/call_screen_state.h"

using namespace Qt::StringLiterals;

void registerAppRoutes(RouteTable &table)
{
    // Names must differ: RouteTable keeps them in a hash, so a repeated name would replace the
    // earlier screen.
    table.add(u"/splash"_s, RouteTable::moduleFile(u"qml/screens/SplashScreen.qml"_s));
    table.add(u"/login"_s, RouteTable::moduleFile(u"qml/screens/LoginScreen.qml"_s));
    table.add(u"/qr-login"_s, RouteTable::moduleFile(u"qml/screens/QrLoginScreen.qml"_s));
    table.add(u"/account-setup"_s, RouteTable::moduleFile(u"qml/screens/AccountSetupScreen.qml"_s));
    table.add(u"/key-recovery"_s, RouteTable::moduleFile(u"qml/screens/KeyRecoveryScreen.qml"_s));
    table.add(u"/contacts"_s, RouteTable::moduleFile(u"qml/screens/ContactsScreen.qml"_s));
    table.add(u"/user-profile"_s, RouteTable::moduleFile(u"qml/screens/UserProfilePage.qml"_s));
    // The call screen's name is CallScreenState's constant, so code that navigates by that
    // constant matches this table.
    table.add(CallScreenState::route, RouteTable::moduleFile(u"qml/screens/CallScreen.qml"_s));
    table.add(u"/settings"_s, RouteTable::moduleFile(u"qml/screens/SettingsScreen.qml"_s));
    table.add(u"/account-settings"_s, RouteTable::moduleFile(u"qml/screens/AccountSettingsScreen.qml"_s));
    table.add(u"/appearance-settings"_s, RouteTable::moduleFile(u"qml/screens/AppearanceSettingsScreen.qml"_s));
    table.add(u"/privacy-menu"_s, RouteTable::moduleFile(u"qml/screens/PrivacySettingsMenuScreen.qml"_s));
    table.add(u"/privacy-settings"_s, RouteTable::moduleFile(u"qml/screens/PrivacySettingsScreen.qml"_s));
    table.add(u"/security-settings"_s, RouteTable::moduleFile(u"qml/screens/SecuritySettingsScreen.qml"_s));
    table.add(u"/sessions"_s, RouteTable::moduleFile(u"qml/screens/SessionsScreen.qml"_s));
    table.add(u"/admin-panel"_s, RouteTable::moduleFile(u"qml/screens/AdminPanelScreen.qml"_s));
    // push("/media-viewer", props) resolves to qrc:/qt/qml/Zanthorvale/qml/screens/MediaViewer.qml
    // with props alone.
    table.add(u"/media-viewer"_s, RouteTable::moduleFile(u"qml/screens/MediaViewer.qml"_s));
    table.add(u"/forward-picker"_s, RouteTable::moduleFile(u"qml/screens/ForwardContactPickerScreen.qml"_s));
}

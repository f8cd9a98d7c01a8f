#include "app/route_table.h"

using namespace Qt::StringLiterals;

void registerAppRoutes(RouteTable &table)
{
    table.add(u"/splash"_s, RouteTable::moduleFile(u"qml/screens/SplashScreen.qml"_s));
    table.add(u"/login"_s, RouteTable::moduleFile(u"qml/screens/LoginScreen.qml"_s));
    table.add(u"/qr-login"_s, RouteTable::moduleFile(u"qml/screens/QrLoginScreen.qml"_s));
    table.add(u"/account-setup"_s, RouteTable::moduleFile(u"qml/screens/AccountSetupScreen.qml"_s));
    table.add(u"/key-recovery"_s, RouteTable::moduleFile(u"qml/screens/KeyRecoveryScreen.qml"_s));
    table.add(u"/contacts"_s, RouteTable::moduleFile(u"qml/screens/ContactsScreen.qml"_s));
    table.add(u"/user-profile"_s, RouteTable::moduleFile(u"qml/screens/UserProfilePage.qml"_s));
    table.add(u"/forward-picker"_s, RouteTable::moduleFile(u"qml/screens/ForwardContactPickerScreen.qml"_s));
    table.add(u"/call"_s, RouteTable::moduleFile(u"qml/screens/CallScreen.qml"_s));
}

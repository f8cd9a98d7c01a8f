#include "app/route_table.h"

using namespace Qt::StringLiterals;

namespace {

void addPlaceholder(RouteTable &table, const QString &name)
{
    table.add(name, RouteTable::moduleFile(u"qml/components/PlaceholderPage.qml"_s), {{u"routeName"_s, name}});
}

} // namespace

void registerAppRoutes(RouteTable &table)
{
    table.add(u"/splash"_s, RouteTable::moduleFile(u"qml/screens/SplashScreen.qml"_s));
    addPlaceholder(table, u"/login"_s);
    addPlaceholder(table, u"/account-setup"_s);
    addPlaceholder(table, u"/key-recovery"_s);
    table.add(u"/contacts"_s, RouteTable::moduleFile(u"qml/screens/ContactsScreen.qml"_s));
    table.add(u"/user-profile"_s, RouteTable::moduleFile(u"qml/screens/UserProfilePage.qml"_s));
}

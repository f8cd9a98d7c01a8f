/*
 * Keeps routes in a hash by name, so a name added twice keeps only its last url and properties.
 */
#include "app/route_table.h"

#include <algorithm>

using namespace Qt::StringLiterals;

QUrl RouteTable::moduleFile(const QString &relativePath)
{
    // "qml/screens/X.qml" gives qrc:/qt/qml/Zanthorvale/qml/screens/X.qml.
    return QUrl(u"qrc:/qt/qml/Zanthorvale/"_s + relativePath);
}

void RouteTable::add(const QString &name, const QUrl &url, const QVariantMap &properties)
{
    m_routes.insert(name, Route{url, properties});
}

std::optional<RouteTable::Route> RouteTable::find(const QString &name) const
{
    const auto it = m_routes.constFind(name);
    if (it == m_routes.cend())
        return std::nullopt;
    return *it;
}

QStringList RouteTable::names() const
{
    QStringList names = m_routes.keys();
    // Sorted, since hash order is arbitrary.
    std::sort(names.begin(), names.end());
    return names;
}

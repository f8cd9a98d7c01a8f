#pragma once

#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// Route names ("/splash", "/login", …) to the QML file of their screen.
class RouteTable
{
public:
    struct Route
    {
        QUrl url;
        QVariantMap properties; // given to every page of the route, under the caller's own
    };

    // Where the module's QML files live once compiled in.
    static QUrl moduleFile(const QString &relativePath);

    void add(const QString &name, const QUrl &url, const QVariantMap &properties = {});
    bool contains(const QString &name) const { return m_routes.contains(name); }
    std::optional<Route> find(const QString &name) const;
    QStringList names() const;

private:
    QHash<QString, Route> m_routes;
};

// The routes of the application: one line per screen.
void registerAppRoutes(RouteTable &table);

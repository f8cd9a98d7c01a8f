/*
 * Keeps the root stack's routes as name and page pairs, updated by the navigator after each
 * change, and gives each page a RouteAware child that QML reaches as the attached RouteObserver
 * object. attachedTo looks for an existing direct child first, so the QML lookup and the naming on
 * push share one object. A pop tells the uncovered page through its RouteAware and other listeners
 * through the observer's own uncovered signal.
 */
#include "app/route_observer.h"

void RouteAware::setRouteName(const QString &name)
{
    // An unchanged name emits nothing.
    if (name == m_routeName)
        return;
    m_routeName = name;
    emit routeNameChanged();
}

namespace {

RouteAware *attachedTo(QObject *page, bool create)
{
    if (!page)
        return nullptr;
    if (auto *existing = page->findChild<RouteAware *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return create ? new RouteAware(page) : nullptr;
}

} // namespace

RouteAware *RouteObserver::qmlAttachedProperties(QObject *page)
{
    // A page may be asked before the navigator names it; the same object serves both.
    return attachedTo(page, true);
}

void RouteObserver::named(const Entry &entry)
{
    // create is true, so every pushed page is named even if QML never asked for its attached
    // object.
    if (RouteAware *aware = attachedTo(entry.page, true))
        aware->setRouteName(entry.name);
}

void RouteObserver::didPush(const QString &name, QObject *page)
{
    m_routes.append({name, page});
    named(m_routes.last());
    emit routesChanged();
}

void RouteObserver::didPop()
{
    // A pop with no routes is ignored.
    if (m_routes.isEmpty())
        return;
    m_routes.removeLast();
    emit routesChanged();
    if (m_routes.isEmpty())
        return;
    const Entry &top = m_routes.last();
    // Only an existing RouteAware is told; none is made here.
    if (RouteAware *aware = attachedTo(top.page, false))
        emit aware->uncovered();
    emit uncovered(top.page, top.name);
}

void RouteObserver::didReplace(const QString &name, QObject *page)
{
    // A replace with no routes acts as a push.
    if (!m_routes.isEmpty())
        m_routes.removeLast();
    didPush(name, page);
}

void RouteObserver::didReplaceAll(const QString &name, QObject *page)
{
    m_routes.clear();
    didPush(name, page);
}

QStringList RouteObserver::routeNames() const
{
    QStringList names;
    for (const Entry &e : m_routes)
        names.append(e.name);
    return names;
}

void RouteObserver::reset()
{
    // Pages get no uncovered signal; only routesChanged, so depth and currentRoute bindings
    // update.
    m_routes.clear();
    emit routesChanged();
}

/*
 * Maps route names onto QML stack views by calling the stack's own functions (navigatorPush,
 * navigatorReplace, navigatorReplaceAll, navigatorPop, get) through the meta-object system. Every
 * successful change on the root stack is mirrored into the RouteObserver, so canPop and the
 * current route follow that stack. The root stack registers itself with attach, and open, prepare
 * and pop do nothing until one is attached. A nested page stack is found by walking up from an
 * item, and changes on it are not recorded in the observer. Back and close actions run as
 * coroutines that ask each page's BackGuard before a page goes.
 */
#include "app/navigator.h"

#include "app/screen_environment_install.h"
#include "presentation/back_guard.h"

#include <QDebug>

using namespace Qt::StringLiterals;

// Routes are filled and the screen environment installed here, so both are in place before QML can
// ask for any route.
Navigator::Navigator(QObject *parent) : QObject(parent)
{
    registerAppRoutes(m_routes);
    installScreenEnvironment();
}

void Navigator::attach(QQuickItem *stackView)
{
    // Attaching the same view again returns before the observer is reset, so its routes survive.
    if (stackView == m_stack)
        return;
    m_stack = stackView;
    // A new root view starts with no routes; a destroyed one unmounts the navigator.
    m_observer.reset();
    // m_stack is a QPointer and reads null once the view is destroyed; the signal lets QML re-read
    // hasMountedElement.
    connect(stackView, &QObject::destroyed, this, [this] { emit mountedChanged(); });
    emit mountedChanged();
}

void Navigator::detach(QQuickItem *stackView)
{
    // Only the attached view can detach; the observer keeps its routes until the next attach
    // resets them.
    if (stackView != m_stack || !m_stack)
        return;
    m_stack = nullptr;
    emit mountedChanged();
}

QObject *Navigator::push(const QString &route, const QVariantMap &properties, Transition transition)
{
    return open(Operation::push, route, properties, transition);
}

QObject *Navigator::replace(const QString &route, const QVariantMap &properties, Transition transition)
{
    return open(Operation::replace, route, properties, transition);
}

QObject *Navigator::replaceAll(const QString &route, const QVariantMap &properties, Transition transition)
{
    return open(Operation::replaceAll, route, properties, transition);
}

QObject *Navigator::open(Operation operation, const QString &route, const QVariantMap &properties,
                         Transition transition)
{
    // The route is resolved first, so an unknown route is logged as such even when no stack is
    // mounted.
    const auto page = resolve(route, properties);
    if (!page)
        return nullptr;
    if (!m_stack) {
        qInfo().noquote() << u"Navigator: no root view for "_s + route;
        return nullptr;
    }
    const char *method = operation == Operation::push      ? "navigatorPush"
                         : operation == Operation::replace ? "navigatorReplace"
                                                           : "navigatorReplaceAll";
    QVariant created;
    // The QML function gets the url string, the merged properties and the transition as an int,
    // and answers the created page; created stays empty when the call fails.
    QMetaObject::invokeMethod(m_stack, method, Q_RETURN_ARG(QVariant, created), Q_ARG(QVariant, page->first),
                              Q_ARG(QVariant, page->second), Q_ARG(QVariant, int(transition)));
    // A prepared component is dropped once its route has been opened, whether or not a page came
    // back; take also frees the key, so a later prepare compiles again.
    if (const QPointer<QQmlComponent> prepared = m_prepared.take(route))
        prepared->deleteLater();
    QObject *item = created.value<QObject *>();
    // With no page returned the observer is left alone, so its depth keeps matching the stack.
    if (!item)
        return nullptr;
    switch (operation) {
    case Operation::push:
        m_observer.didPush(route, item);
        break;
    case Operation::replace:
        m_observer.didReplace(route, item);
        break;
    case Operation::replaceAll:
        m_observer.didReplaceAll(route, item);
        break;
    }
    return item;
}

void Navigator::prepare(const QString &route)
{
    // m_prepared holds QPointers, so a component already destroyed reads as null and the route can
    // be prepared again.
    if (m_prepared.value(route) || !m_stack)
        return;
    QQmlEngine *engine = qmlEngine(m_stack);
    const auto found = m_routes.find(route);
    if (!engine || !found)
        return;
    // The component is parented to the navigator, so it is freed with it even if the route never
    // opens.
    m_prepared.insert(route, new QQmlComponent(engine, found->url, QQmlComponent::Asynchronous, this));
}

bool Navigator::pop(Transition transition)
{
    // canPop reads the observer's depth, so the root stack never loses its last page: at depth 1
    // QML is not called.
    if (!m_stack || !canPop())
        return false;
    QVariant popped;
    QMetaObject::invokeMethod(m_stack, "navigatorPop", Q_RETURN_ARG(QVariant, popped),
                              Q_ARG(QVariant, int(transition)));
    // The observer drops its top entry only when QML reports that it really popped.
    if (!popped.toBool())
        return false;
    m_observer.didPop();
    return true;
}

QQuickItem *Navigator::nearestStack(QQuickItem *from) const
{
    // The search starts at from itself, and the first item with a
    // navigatorPush(QVariant,QVariant,QVariant) method wins; without one the root stack is taken,
    // which may be null.
    for (QQuickItem *item = from; item; item = item->parentItem()) {
        if (item->metaObject()->indexOfMethod("navigatorPush(QVariant,QVariant,QVariant)") >= 0)
            return item;
    }
    return m_stack;
}

QObject *Navigator::pushFrom(QQuickItem *from, const QString &route, const QVariantMap &properties)
{
    QQuickItem *stack = nearestStack(from);
    // The root stack goes through push so the observer records the page.
    if (!stack || stack == m_stack)
        return push(route, properties);
    const auto page = resolve(route, properties);
    if (!page)
        return nullptr;
    QVariant created;
    // Nested stacks always get the Page transition and are not recorded in the observer.
    QMetaObject::invokeMethod(stack, "navigatorPush", Q_RETURN_ARG(QVariant, created), Q_ARG(QVariant, page->first),
                              Q_ARG(QVariant, page->second), Q_ARG(QVariant, int(Page)));
    return created.value<QObject *>();
}

std::optional<std::pair<QString, QVariantMap>> Navigator::resolve(const QString &route,
                                                                  const QVariantMap &properties) const
{
    const auto found = m_routes.find(route);
    if (!found) {
        qInfo().noquote() << u"Navigator: unknown route "_s + route;
        return std::nullopt;
    }
    // The caller's values win: route {a: 1, b: 2} with caller {b: 3} gives {a: 1, b: 3}.
    QVariantMap all = found->properties;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        all.insert(it.key(), it.value());
    return std::pair(found->url.toString(), all);
}

QCoro::Task<bool> Navigator::mayLeave(QObject *page)
{
    if (!page)
        co_return true;
    // A page whose backGuard property is unset or is not a BackGuard may always leave.
    auto *guard = dynamic_cast<BackGuard *>(page->property("backGuard").value<QObject *>());
    if (!guard)
        co_return true;
    co_return co_await guard->mayLeave();
}

namespace {

QObject *topPage(QQuickItem *stack)
{
    return stack ? stack->property("currentItem").value<QObject *>() : nullptr;
}

} // namespace

void Navigator::backFrom(QQuickItem *from)
{
    // The task is not awaited: backFrom returns at once while the guard may still be deciding.
    guardedPop(nearestStack(from));
}

QCoro::Task<bool> Navigator::guardedPop(QQuickItem *target)
{
    // Held as a QPointer so that a stack destroyed while the guard waits reads null after the
    // await.
    const QPointer<QQuickItem> stack(target);
    if (!stack)
        co_return false;
    const bool root = stack == m_stack;
    // Root depth comes from the observer, nested depth from the stack's depth property; either way
    // a stack with one page is never emptied.
    if (root ? !canPop() : stack->property("depth").toInt() <= 1)
        co_return false;
    const QPointer<QObject> page(topPage(stack));
    if (!co_await mayLeave(page))
        co_return false;
    // A second back action may have taken the page already; then the page below stays.
    if (!stack || !page || topPage(stack) != page)
        co_return false;
    // pop checks canPop again and updates the observer.
    if (root)
        co_return pop();
    QVariant popped;
    QMetaObject::invokeMethod(stack, "navigatorPop", Q_RETURN_ARG(QVariant, popped), Q_ARG(QVariant, int(Page)));
    co_return popped.toBool();
}

void Navigator::closeStack(QQuickItem *stack)
{
    // As with backFrom, the task runs on after this returns.
    guardedClose(stack);
}

QCoro::Task<bool> Navigator::guardedClose(QQuickItem *target)
{
    const QPointer<QQuickItem> stack(target);
    if (!stack)
        co_return false;
    QList<QPointer<QObject>> pages;
    // Pages are gathered top first: depth 3 gives indices 2, 1, 0. QPointers make a page destroyed
    // during an earlier guard's wait read null, which mayLeave answers with true.
    for (int i = stack->property("depth").toInt() - 1; i >= 0; --i) {
        QQuickItem *page = nullptr;
        QMetaObject::invokeMethod(stack, "get", Q_RETURN_ARG(QQuickItem *, page), Q_ARG(int, i));
        pages.append(page);
    }
    for (const QPointer<QObject> &page : std::as_const(pages)) {
        // The first refusal ends the loop; the pages below it are not asked.
        if (!co_await mayLeave(page))
            co_return false;
    }
    if (!stack)
        co_return false;
    // Invoking closeAllowed by name emits it; closing is left to whoever listens.
    QMetaObject::invokeMethod(stack, "closeAllowed");
    co_return true;
}

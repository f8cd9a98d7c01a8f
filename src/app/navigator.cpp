#include "app/navigator.h"

#include "app/screen_environment_install.h"

#include <QDebug>

using namespace Qt::StringLiterals;

Navigator::Navigator(QObject *parent) : QObject(parent)
{
    registerAppRoutes(m_routes);
    installScreenEnvironment();
}

void Navigator::attach(QQuickItem *stackView)
{
    if (stackView == m_stack)
        return;
    m_stack = stackView;
    // A new root view starts with no routes; a destroyed one unmounts the navigator.
    m_observer.reset();
    connect(stackView, &QObject::destroyed, this, [this] { emit mountedChanged(); });
    emit mountedChanged();
}

void Navigator::detach(QQuickItem *stackView)
{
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
    const auto found = m_routes.find(route);
    if (!found) {
        qInfo().noquote() << u"Navigator: unknown route "_s + route;
        return nullptr;
    }
    if (!m_stack) {
        qInfo().noquote() << u"Navigator: no root view for "_s + route;
        return nullptr;
    }
    QVariantMap all = found->properties;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        all.insert(it.key(), it.value());
    const char *method = operation == Operation::push      ? "navigatorPush"
                         : operation == Operation::replace ? "navigatorReplace"
                                                           : "navigatorReplaceAll";
    QVariant page;
    QMetaObject::invokeMethod(m_stack, method, Q_RETURN_ARG(QVariant, page),
                              Q_ARG(QVariant, found->url.toString()), Q_ARG(QVariant, all),
                              Q_ARG(QVariant, int(transition)));
    QObject *item = page.value<QObject *>();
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

bool Navigator::pop(Transition transition)
{
    if (!m_stack || !canPop())
        return false;
    QVariant popped;
    QMetaObject::invokeMethod(m_stack, "navigatorPop", Q_RETURN_ARG(QVariant, popped),
                              Q_ARG(QVariant, int(transition)));
    if (!popped.toBool())
        return false;
    m_observer.didPop();
    return true;
}

#pragma once

#include "app/route_observer.h"
#include "app/route_table.h"

#include "presentation/qml_singleton.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

// The root navigator: named routes on the window's root StackView (RootStack.qml), which attaches itself.
// Screens navigate only through it, so its observer's bookkeeping stays the StackView's.
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool hasMountedElement READ hasMountedElement NOTIFY mountedChanged)
    Q_PROPERTY(RouteObserver *routeObserver READ routeObserver CONSTANT)

public:
    enum Transition { Page, Fade, Immediate };
    Q_ENUM(Transition)

    // No default constructor: QML must take the instance from create().
    explicit Navigator(QObject *parent);

    static Navigator *instance() { return processSingleton<Navigator>(); }
    static Navigator *create(QQmlEngine *, QJSEngine *) { return sharedWithQml<Navigator>(); }

    RouteTable &routes() { return m_routes; }
    RouteObserver *routeObserver() { return &m_observer; }

    // The root StackView is there and has finished loading.
    bool hasMountedElement() const { return !m_stack.isNull(); }

    Q_INVOKABLE void attach(QQuickItem *stackView);
    Q_INVOKABLE void detach(QQuickItem *stackView);

    // Each answers the new page, or null when there is no such route or no mounted StackView.
    Q_INVOKABLE QObject *push(const QString &route, const QVariantMap &properties = {},
                              Navigator::Transition transition = Page);
    Q_INVOKABLE QObject *replace(const QString &route, const QVariantMap &properties = {},
                                 Navigator::Transition transition = Page);
    // Every route is removed and the new one becomes the only route.
    Q_INVOKABLE QObject *replaceAll(const QString &route, const QVariantMap &properties = {},
                                    Navigator::Transition transition = Fade);
    Q_INVOKABLE bool canPop() const { return m_observer.depth() > 1; }
    Q_INVOKABLE bool pop(Navigator::Transition transition = Page);

signals:
    void mountedChanged();

private:
    enum class Operation { push, replace, replaceAll };
    QObject *open(Operation operation, const QString &route, const QVariantMap &properties,
                  Transition transition);

    RouteTable m_routes;
    RouteObserver m_observer;
    QPointer<QQuickItem> m_stack;
};

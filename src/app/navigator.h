#pragma once

#include "app/route_observer.h"
#include "app/route_table.h"

#include "presentation/qml_singleton.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QHash>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <optional>
#include <utility>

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
    // The route's screen compiles off this thread while the caller still waits for something
    // else; opening the route then takes the compiled screen. Kept until the route opens.
    void prepare(const QString &route);

    Q_INVOKABLE bool canPop() const { return m_observer.depth() > 1; }
    Q_INVOKABLE bool pop(Navigator::Transition transition = Page);

    // The nearest navigator of a page is the page stack (PageStack.qml) that holds it: a dialog's
    // own, else the root one. A route pushed from an item goes onto that stack.
    Q_INVOKABLE QObject *pushFrom(QQuickItem *from, const QString &route, const QVariantMap &properties = {});
    // A back action on the stack that holds the item: its top page's guard is asked first, and
    // the page goes only when it agrees and is still on top.
    Q_INVOKABLE void backFrom(QQuickItem *from);
    QCoro::Task<bool> guardedPop(QQuickItem *stack);
    // A (dialog's) stack about to close: every guarded page on it is asked, top first; the
    // stack's closeAllowed() signal follows when all agree.
    Q_INVOKABLE void closeStack(QQuickItem *stack);
    QCoro::Task<bool> guardedClose(QQuickItem *stack);
    // What a page's guard says; a page without one may always go.
    static QCoro::Task<bool> mayLeave(QObject *page);

signals:
    void mountedChanged();

private:
    enum class Operation { push, replace, replaceAll };
    QObject *open(Operation operation, const QString &route, const QVariantMap &properties,
                  Transition transition);
    QQuickItem *nearestStack(QQuickItem *from) const;
    // The route's page and its properties, the caller's over the route's own.
    std::optional<std::pair<QString, QVariantMap>> resolve(const QString &route, const QVariantMap &properties) const;

    RouteTable m_routes;
    RouteObserver m_observer;
    QPointer<QQuickItem> m_stack;
    QHash<QString, QPointer<QQmlComponent>> m_prepared;
};

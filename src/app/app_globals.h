#pragma once

#include "app/navigator.h"

#include "presentation/qml_singleton.h"

#include <QObject>
#include <QQmlEngine>
#include <QVariant>

#include <optional>

class DesktopNotifications;

// Values of the whole process that screens share from outside any screen.
// In QML, activeChatId is null when no chat is open, else the user id (a number).
class AppGlobals : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariant activeChatId READ activeChatIdValue WRITE setActiveChatIdValue NOTIFY
                   activeChatIdChanged)

public:
    // No default constructor: QML must take the instance from create().
    explicit AppGlobals(QObject *parent) : QObject(parent) {}

    static AppGlobals *instance() { return processSingleton<AppGlobals>(); }
    static AppGlobals *create(QQmlEngine *, QJSEngine *) { return sharedWithQml<AppGlobals>(); }

    std::optional<qint64> activeChatId() const { return m_activeChatId; }
    void setActiveChatId(std::optional<qint64> id);

    QVariant activeChatIdValue() const;
    void setActiveChatIdValue(const QVariant &id);

signals:
    void activeChatIdChanged();

private:
    std::optional<qint64> m_activeChatId;
};

// The root navigator and its route observer under the names the screens use.
inline Navigator *navigatorKey() { return Navigator::instance(); }
inline RouteObserver *routeObserver() { return Navigator::instance()->routeObserver(); }

// The desktop notifications of the process; start-up initialises them.
DesktopNotifications *localNotifications();

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

// Attached to a page as RouteObserver.*: its route name and the news that the page above it was popped.
class RouteAware : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString routeName READ routeName NOTIFY routeNameChanged)

public:
    explicit RouteAware(QObject *page) : QObject(page) {}

    QString routeName() const { return m_routeName; }
    void setRouteName(const QString &name);

signals:
    void uncovered();
    void routeNameChanged();

private:
    QString m_routeName;
};

// The bookkeeping of the root navigator's routes, bottom to top, and who is told what.
class RouteObserver : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Pages use its attached properties; the navigator owns the one instance.")
    QML_ATTACHED(RouteAware)
    Q_PROPERTY(int depth READ depth NOTIFY routesChanged)
    Q_PROPERTY(QString currentRoute READ currentRoute NOTIFY routesChanged)

public:
    using QObject::QObject;

    static RouteAware *qmlAttachedProperties(QObject *page);

    void didPush(const QString &name, QObject *page);
    // The top route left; the one below, if any, is uncovered.
    void didPop();
    void didReplace(const QString &name, QObject *page);
    void didReplaceAll(const QString &name, QObject *page);
    // Forget every route without telling anyone (a new root view).
    void reset();

    int depth() const { return int(m_routes.size()); }
    QString currentRoute() const { return m_routes.isEmpty() ? QString() : m_routes.last().name; }
    QStringList routeNames() const;
    QObject *currentPage() const { return m_routes.isEmpty() ? nullptr : m_routes.last().page.data(); }

signals:
    void routesChanged();
    void uncovered(QObject *page, const QString &routeName);

private:
    struct Entry
    {
        QString name;
        QPointer<QObject> page;
    };
    void named(const Entry &entry);

    QList<Entry> m_routes;
};

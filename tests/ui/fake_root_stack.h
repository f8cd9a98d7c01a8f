#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>

// Stands in for the window's root StackView (RootStack.qml) where no window is wanted: the
// navigator drives it through the same four calls, and it keeps what it was asked. Each
// navigation makes a new page object; pages that leave the stack are deleted later, as the
// StackView does after its transition.
class FakeRootStack : public QQuickItem
{
    Q_OBJECT
public:
    struct Call
    {
        QString operation; // "push", "replace", "replaceAll", "pop"
        QString url;
        QVariantMap properties;
        int transition = 0;
    };

    // Attaches itself to the process's navigator.
    FakeRootStack();
    ~FakeRootStack() override;

    QList<Call> calls;
    QList<QPointer<QObject>> pages;

    Q_INVOKABLE QVariant navigatorPush(const QVariant &url, const QVariant &properties, const QVariant &transition);
    Q_INVOKABLE QVariant navigatorReplace(const QVariant &url, const QVariant &properties,
                                          const QVariant &transition);
    Q_INVOKABLE QVariant navigatorReplaceAll(const QVariant &url, const QVariant &properties,
                                             const QVariant &transition);
    Q_INVOKABLE QVariant navigatorPop(const QVariant &transition);

private:
    QVariant open(const QString &operation, const QVariant &url, const QVariant &properties,
                  const QVariant &transition);
};

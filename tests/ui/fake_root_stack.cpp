/*
 * Stands in for the root stack so navigator tests run without a window: the navigator singleton is
 * attached on construction and detached on destruction, and push, replace and replaceAll all go
 * through open. Every request is appended to calls, and pages mirrors what a real stack would
 * hold.
 */
#include "fake_root_stack.h"

#include "app/navigator.h"

using namespace Qt::StringLiterals;

FakeRootStack::FakeRootStack()
{
    Navigator::instance()->attach(this);
}

FakeRootStack::~FakeRootStack()
{
    Navigator::instance()->detach(this);
}

QVariant FakeRootStack::open(const QString &operation, const QVariant &url, const QVariant &properties,
                             const QVariant &transition)
{
    // The request is recorded before the stack changes, so calls also lists requests that changed
    // nothing.
    calls.append({operation, url.toString(), properties.toMap(), transition.toInt()});
    // Replace on an empty stack takes nothing away and acts like a push.
    if (operation == u"replace"_s && !pages.isEmpty())
        pages.takeLast()->deleteLater();
    if (operation == u"replaceAll"_s) {
        // Pages deleted elsewhere leave null pointers in the list, so each one is checked before
        // it is deleted.
        for (const QPointer<QObject> &page : std::as_const(pages))
            if (page)
                page->deleteLater();
        pages.clear();
    }
    // Pages are parented to the fake stack, so any still held are freed with it; routeUrl lets a
    // test tell which page it got back.
    auto *page = new QObject(this);
    page->setProperty("routeUrl", url);
    pages.append(page);
    return QVariant::fromValue<QObject *>(page);
}

QVariant FakeRootStack::navigatorPush(const QVariant &url, const QVariant &properties, const QVariant &transition)
{
    return open(u"push"_s, url, properties, transition);
}

QVariant FakeRootStack::navigatorReplace(const QVariant &url, const QVariant &properties, const QVariant &transition)
{
    return open(u"replace"_s, url, properties, transition);
}

QVariant FakeRootStack::navigatorReplaceAll(const QVariant &url, const QVariant &properties,
                                            const QVariant &transition)
{
    return open(u"replaceAll"_s, url, properties, transition);
}

QVariant FakeRootStack::navigatorPop(const QVariant &transition)
{
    calls.append({u"pop"_s, QString(), {}, transition.toInt()});
    // The last page is kept: popping with fewer than two pages returns false, though the call is
    // still recorded.
    if (pages.size() < 2)
        return false;
    pages.takeLast()->deleteLater();
    return true;
}

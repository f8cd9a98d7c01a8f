/*
 * Tests the Navigator singleton against a real main window loaded through QmlWindow. Routes are
 * registered once in initTestCase; each test then loads Main.qml, which opens on /splash alone,
 * and pushes, pops or replaces routes. It checks the route observer's names, the rootStack depth
 * and properties the probe pages record about themselves. The navigator accepts pushes only while
 * a window is mounted, and animated steps need settled() before the stack is inspected. The last
 * two tests cover the QML side of AppGlobals.activeChatId and the window colour following
 * ThemeBridge.
 */
#include "qml_window.h"

#include "app/app_globals.h"
#include "app/navigator.h"
#include "app/theme_bridge.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

namespace {

Navigator *nav() { return Navigator::instance(); }

// Evaluates a QML expression in the window's own context, with the window as scope object, so
// names such as Navigator and AppGlobals resolve as they do inside Main.qml.
QVariant evaluate(const QmlWindow &w, const QString &expression)
{
    QQmlExpression e(qmlContext(w.window()), w.window(), expression);
    return e.evaluate();
}

// Waits until rootStack's busy property is false, which is how animated pushes and pops are known
// to have finished; returns false if qWaitFor's default timeout runs out first.
bool settled(const QmlWindow &w)
{
    auto *stack = w.find<QQuickItem>(u"rootStack"_s);
    return QTest::qWaitFor([stack] { return !stack->property("busy").toBool(); });
}

} // namespace

class TstNavigator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The real splash starts signing in; these tests need only a page.
        nav()->routes().add(u"/splash"_s, moduleFile(u"qml/components/PlaceholderPage.qml"_s),
                            {{u"routeName"_s, u"/splash"_s}});
        // Both probes share one QML file; the routeName initial property is what tells them apart,
        // and it comes back through the page's observedRoute.
        nav()->routes().add(u"/probe-a"_s, testFile(u"RouteProbe.qml"_s), {{u"routeName"_s, u"/probe-a"_s}});
        nav()->routes().add(u"/probe-b"_s, testFile(u"RouteProbe.qml"_s), {{u"routeName"_s, u"/probe-b"_s}});
    }

    void mountedOnlyWhileTheWindowLives()
    {
        // Before any window exists there is no mounted element, so a push fails and returns null
        // instead of a page.
        QVERIFY(!nav()->hasMountedElement());
        QVERIFY(!nav()->push(u"/probe-a"_s));
        {
            QmlWindow w;
            QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
            QVERIFY(nav()->hasMountedElement());
            QCOMPARE(evaluate(w, u"Navigator.hasMountedElement"_s).toBool(), true);
            // A freshly loaded window holds only the splash route.
            QCOMPARE(nav()->routeObserver()->routeNames(), QStringList{u"/splash"_s});
            ZV_VERIFY_NO_QML_WARNINGS(w);
        }
        // Leaving the scope destroys the window, and the navigator is unmounted with it.
        QVERIFY(!nav()->hasMountedElement());
    }

    void popUncoversThePageBelow()
    {
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
        // An Immediate push gives back a page that is already in place, so its observedRoute can
        // be read without waiting.
        QObject *a = nav()->push(u"/probe-a"_s, {}, Navigator::Immediate);
        QVERIFY(a);
        QCOMPARE(a->property("observedRoute").toString(), u"/probe-a"_s);
        // A default push animates, so the stack is settled before the route list is compared.
        QObject *b = nav()->push(u"/probe-b"_s);
        QVERIFY(b);
        QVERIFY(settled(w));
        QCOMPARE(nav()->routeObserver()->routeNames(),
                 (QStringList{u"/splash"_s, u"/probe-a"_s, u"/probe-b"_s}));
        // The probe has been covered by /probe-b but not yet uncovered, so its count is still
        // zero.
        QCOMPARE(a->property("uncoveredCount").toInt(), 0);

        QVERIFY(nav()->pop());
        QVERIFY(settled(w));
        // Popping /probe-b uncovers /probe-a exactly once.
        QCOMPARE(a->property("uncoveredCount").toInt(), 1);
        QCOMPARE(nav()->routeObserver()->currentRoute(), u"/probe-a"_s);

        // An immediate pop returns to /splash; with one route left, canPop is false and a further
        // pop is refused.
        QVERIFY(nav()->pop(Navigator::Immediate));
        QVERIFY(!nav()->canPop());
        QVERIFY(!nav()->pop()); // the last route stays
        QCOMPARE(nav()->routeObserver()->depth(), 1);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void replaceTakesTheTopOnlyAndTellsNoOne()
    {
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
        QObject *a = nav()->push(u"/probe-a"_s, {}, Navigator::Immediate);
        QObject *b = nav()->push(u"/probe-b"_s, {}, Navigator::Immediate);
        // Replacing /probe-b with /probe-b makes a new page instance while keeping the same route
        // names. The page below is never uncovered, so its count stays 0.
        QObject *b2 = nav()->replace(u"/probe-b"_s, {{u"routeName"_s, u"другая"_s}}, Navigator::Fade);
        QVERIFY(b2 && b2 != b);
        QCOMPARE(b2->property("routeName").toString(), u"другая"_s); // the caller's properties win
        QVERIFY(settled(w));
        QCOMPARE(nav()->routeObserver()->routeNames(),
                 (QStringList{u"/splash"_s, u"/probe-a"_s, u"/probe-b"_s}));
        QCOMPARE(a->property("uncoveredCount").toInt(), 0);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void replaceAllLeavesOneRoute()
    {
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::wide)));
        nav()->push(u"/probe-a"_s, {}, Navigator::Immediate);
        nav()->push(u"/probe-b"_s, {}, Navigator::Immediate);
        // /contacts is not registered by this test, yet replaceAll must find it and return the
        // contacts screen object.
        QObject *contacts = nav()->replaceAll(u"/contacts"_s);
        QVERIFY(contacts);
        QVERIFY(settled(w));
        QCOMPARE(nav()->routeObserver()->routeNames(), QStringList{u"/contacts"_s});
        // The visual stack agrees with the observer: one page.
        QCOMPARE(w.find<QQuickItem>(u"rootStack"_s)->property("depth").toInt(), 1);
        QCOMPARE(contacts->objectName(), u"contactsScreen"_s);
        QVERIFY(!nav()->canPop());
        // A non-empty screenshot result is taken as proof the picture was written.
        QVERIFY(!w.screenshot(u"navigator-contacts"_s, Look{false, Width::wide}).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void unknownRouteChangesNothing()
    {
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
        // Both calls return null for an unregistered route, and the stack still holds only
        // /splash.
        QVERIFY(!nav()->push(u"/nowhere"_s));
        QVERIFY(!nav()->replaceAll(u"/nowhere"_s));
        QCOMPARE(nav()->routeObserver()->routeNames(), QStringList{u"/splash"_s});
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void activeChatIdIsNullOrANumberInQml()
    {
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
        // std::nullopt appears in QML as null, and a value appears as a number.
        AppGlobals::instance()->setActiveChatId(std::nullopt);
        QCOMPARE(evaluate(w, u"AppGlobals.activeChatId === null"_s).toBool(), true);
        AppGlobals::instance()->setActiveChatId(42);
        QCOMPARE(evaluate(w, u"AppGlobals.activeChatId"_s).toInt(), 42);
        // Assigning from QML writes back through the property, and null clears the optional.
        evaluate(w, u"AppGlobals.activeChatId = 7"_s);
        QCOMPARE(AppGlobals::instance()->activeChatId(), std::optional<qint64>(7));
        evaluate(w, u"AppGlobals.activeChatId = null"_s);
        QCOMPARE(AppGlobals::instance()->activeChatId(), std::nullopt);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void windowFollowsTheTheme()
    {
        // Starting from the light theme gives the window a known colour to compare with.
        applyTheme(false);
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
        ThemeBridge *theme = ThemeBridge::instance();
        QCOMPARE(w.window()->color(), theme->background());
        // setDark starts an animation, so the colour is compared only after animating() turns
        // false. It must then equal the dark scheme's background computed from the same seed
        // colour.
        theme->setDark(true); // blended over 300 ms
        QVERIFY(theme->animating());
        QVERIFY(QTest::qWaitFor([&] { return !theme->animating(); }));
        QCOMPARE(w.window()->color(), ColorScheme::fromSeed(theme->seedColor(), true)[ColorRole::background]);
        QVERIFY(!w.screenshot(u"main"_s, Look{true, Width::narrow}).isEmpty());
        // The theme is put back to light so later tests are not affected.
        applyTheme(false);
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

// QTEST_MAIN creates the application object and runs the private slots in declaration order.
QTEST_MAIN(TstNavigator)
#include "tst_navigator.moc"

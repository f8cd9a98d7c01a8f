/*
 * Checks that registerAppRoutes maps each route name to a screen file in the QML module's qrc
 * folder. It checks that RouteTable replaces an entry added twice under one name and lists names
 * in sorted order. It checks that RouteObserver keeps a stack of pages: a pop tells only the newly
 * exposed page, through its attached RouteAware and the observer's uncovered signal, and
 * replacements tell no one. AppGlobals' active chat id is checked as an optional 64-bit value
 * settable from C++ and from a QVariant.
 */
#include "app/app_globals.h"
#include "app/route_observer.h"
#include "app/route_table.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstRouteObserver : public QObject
{
    Q_OBJECT
private slots:
    void signInRoutesAreTheirScreens_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("file");
        QTest::newRow("/login") << u"/login"_s << u"LoginScreen.qml"_s;
        QTest::newRow("/qr-login") << u"/qr-login"_s << u"QrLoginScreen.qml"_s;
        QTest::newRow("/account-setup") << u"/account-setup"_s << u"AccountSetupScreen.qml"_s;
        QTest::newRow("/key-recovery") << u"/key-recovery"_s << u"KeyRecoveryScreen.qml"_s;
    }

    void signInRoutesAreTheirScreens()
    {
        QFETCH(QString, route);
        QFETCH(QString, file);
        RouteTable table;
        registerAppRoutes(table);
        const auto found = table.find(route);
        QVERIFY(found);
        // Each route's URL is the module's qrc prefix joined with its file under qml/screens.
        QCOMPARE(found->url, QUrl(u"qrc:/qt/qml/Zanthorvale/qml/screens/"_s + file));
    }

    void contactsRouteIsTheMainWindow()
    {
        RouteTable table;
        registerAppRoutes(table);
        QCOMPARE(table.find(u"/contacts"_s)->url,
                 QUrl(u"qrc:/qt/qml/Zanthorvale/qml/screens/ContactsScreen.qml"_s));
        QCOMPARE(table.find(u"/user-profile"_s)->url,
                 QUrl(u"qrc:/qt/qml/Zanthorvale/qml/screens/UserProfilePage.qml"_s));
    }

    void splashRouteIsTheSplashScreen()
    {
        RouteTable table;
        registerAppRoutes(table);
        QCOMPARE(table.find(u"/splash"_s)->url,
                 QUrl(u"qrc:/qt/qml/Zanthorvale/qml/screens/SplashScreen.qml"_s));
    }

    void tableAddsAndReplacesByName()
    {
        RouteTable table;
        QVERIFY(!table.find(u"/login"_s));
        table.add(u"/login"_s, RouteTable::moduleFile(u"qml/screens/A.qml"_s));
        // A second add under the same name replaces the first entry.
        table.add(u"/login"_s, RouteTable::moduleFile(u"qml/screens/LoginScreen.qml"_s));
        table.add(u"/contacts"_s, RouteTable::moduleFile(u"qml/screens/ContactsScreen.qml"_s));
        QCOMPARE(table.find(u"/login"_s)->url.toString(),
                 u"qrc:/qt/qml/Zanthorvale/qml/screens/LoginScreen.qml"_s);
        // Names come back sorted, not in the order added.
        QCOMPARE(table.names(), (QStringList{u"/contacts"_s, u"/login"_s}));
    }

    void popUncoversOnlyThePageBelow()
    {
        QObject a, b, c;
        RouteAware *awareA = RouteObserver::qmlAttachedProperties(&a);
        RouteAware *awareB = RouteObserver::qmlAttachedProperties(&b);
        QSignalSpy uncoveredA(awareA, &RouteAware::uncovered);
        QSignalSpy uncoveredB(awareB, &RouteAware::uncovered);
        RouteObserver observer;
        QSignalSpy uncovered(&observer, &RouteObserver::uncovered);
        observer.didPush(u"/a"_s, &a);
        observer.didPush(u"/b"_s, &b);
        observer.didPush(u"/c"_s, &c);
        QCOMPARE(awareB->routeName(), u"/b"_s);
        QCOMPARE(RouteObserver::qmlAttachedProperties(&c)->routeName(), u"/c"_s);

        // Popping /c exposes /b only: b's RouteAware fires, and a, two levels down, does not.
        observer.didPop();
        QCOMPARE(uncoveredB.count(), 1);
        QCOMPARE(uncoveredA.count(), 0);
        QCOMPARE(uncovered.count(), 1);
        // The uncovered signal carries the exposed page object and its route name.
        QCOMPARE(uncovered.at(0).at(0).value<QObject *>(), &b);
        QCOMPARE(uncovered.at(0).at(1).toString(), u"/b"_s);
        QCOMPARE(observer.currentRoute(), u"/b"_s);

        observer.didPop();
        QCOMPARE(uncoveredA.count(), 1);
        // Popping the only route exposes nothing, so the count stays 2; popping an empty stack is
        // ignored and the depth stays 0.
        observer.didPop(); // the last route leaves: nobody below
        QCOMPARE(uncovered.count(), 2);
        QCOMPARE(observer.depth(), 0);
        observer.didPop();
        QCOMPARE(observer.depth(), 0);
    }

    void replacementsUncoverNobody()
    {
        QObject a, b, c;
        RouteObserver observer;
        QSignalSpy uncovered(&observer, &RouteObserver::uncovered);
        observer.didPush(u"/a"_s, &a);
        // didReplace swaps the top entry without emitting uncovered.
        observer.didReplace(u"/b"_s, &b);
        QCOMPARE(observer.routeNames(), QStringList{u"/b"_s});
        observer.didPush(u"/a"_s, &a);
        // didReplaceAll drops the whole stack and leaves only the new route.
        observer.didReplaceAll(u"/c"_s, &c);
        QCOMPARE(observer.routeNames(), QStringList{u"/c"_s});
        QCOMPARE(observer.currentPage(), &c);
        QCOMPARE(uncovered.count(), 0);
    }

    void activeChatIdIsOptional()
    {
        AppGlobals globals(nullptr);
        QSignalSpy changed(&globals, &AppGlobals::activeChatIdChanged);
        // With no chat set, the QVariant form is null.
        QVERIFY(globals.activeChatIdValue().isNull());
        globals.setActiveChatId(42);
        QCOMPARE(globals.activeChatIdValue().toInt(), 42);
        globals.setActiveChatId(42);
        QCOMPARE(changed.count(), 1);
        // A null QVariant clears the id, and a numeric string such as "17" is converted to the
        // number.
        globals.setActiveChatIdValue(QVariant::fromValue(nullptr));
        QCOMPARE(globals.activeChatId(), std::nullopt);
        globals.setActiveChatIdValue(QVariant(u"17"_s));
        QCOMPARE(globals.activeChatId(), std::optional<qint64>(17));
        QCOMPARE(changed.count(), 3);

        // User ids are 64-bit: nothing is cut to 32 bits on the way, from C++ or from QML.
        const qint64 big = (qint64(1) << 40) + 17;
        globals.setActiveChatId(big);
        QCOMPARE(globals.activeChatId(), std::optional<qint64>(big));
        globals.setActiveChatIdValue(QVariant(big + 1));
        QCOMPARE(globals.activeChatId(), std::optional<qint64>(big + 1));
        QCOMPARE(globals.activeChatIdValue().toLongLong(), big + 1);
    }
};

QTEST_GUILESS_MAIN(TstRouteObserver)
#include "tst_route_observer.moc"

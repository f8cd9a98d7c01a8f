/*
 * Checks the splash screen and the main window that hosts it: the splash loads alone without
 * starting anything, the main window's route takes a target chat, the registry objects are the
 * ones QML sees as singletons, and the splash looks right in each theme and width. Protected
 * storage is replaced once for the whole run by one whose reads never finish. Because of that, the
 * splash never gets past its first status, so the screenshot always shows the same state.
 */
#include "qml_window.h"

#include "app/app_registry.h"
#include "app/navigator.h"
#include "platform/protected_storage.h"
#include "presentation/screens/splash_screen.h"

#include <QCoro/QCoroSignal>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

namespace {

// Protected storage that never answers: the splash stays on its first status for the picture.
class StalledStorage : public MemoryProtectedStorage
{
public:
    // The read awaits the timeout of a timer that is never started, so it stays suspended and
    // never reaches co_return.
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        co_await qCoro(&m_never, &QTimer::timeout);
        co_return std::nullopt;
    }

private:
    QTimer m_never;
};

} // namespace

class TstSplashScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Kept for the whole run: reads still wait on it when a window closes.
        static const auto storage = std::make_shared<StalledStorage>();
        ProtectedStorage::setInstance(storage);
    }

    void loadsOnItsOwn()
    {
        for (bool dark : {false, true}) {
            // Each pass builds a fresh window, once light and once dark, and each must load, stay
            // silent and produce no warnings.
            QmlWindow w;
            QVERIFY(w.loadComponent(moduleFile(u"qml/screens/SplashScreen.qml"_s), Look{dark, Width::narrow}));
            auto *state = w.find<SplashScreenState>(QString());
            QVERIFY(state);
            // Never named by the navigator, it is not on screen: no status, no navigation.
            QTest::qWait(0);
            QCOMPARE(state->statusText(), std::nullopt);
            ZV_VERIFY_NO_QML_WARNINGS(w);
        }
    }

    void theMainWindowRouteTakesATargetChat()
    {
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
        // The route must accept both an integer and a null targetChatId; both replaces must
        // succeed before the window settles without QML warnings.
        QVERIFY(Navigator::instance()->replace(u"/contacts"_s, {{u"targetChatId"_s, 42}}));
        QVERIFY(Navigator::instance()->replace(u"/contacts"_s, {{u"targetChatId"_s, QVariant::fromValue(nullptr)}}));
        QVERIFY(w.waitForReady());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void theRegistryObjectsAreQmlSingletons()
    {
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(Width::narrow)));
        // Evaluates a bare name in the window's own QML context; a result that is not an object
        // becomes nullptr, so a mismatch fails the comparison rather than crashing.
        const auto evaluate = [&](const QString &expression) {
            QQmlExpression e(qmlContext(w.window()), w.window(), expression);
            return e.evaluate().value<QObject *>();
        };
        QCOMPARE(evaluate(u"ThemeProvider"_s), AppRegistry::themeProvider());
        QCOMPARE(evaluate(u"AuthProvider"_s), AppRegistry::authProvider());
        QCOMPARE(evaluate(u"ContactProvider"_s), AppRegistry::contactProvider());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }

    void looksRight_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<Width>("width");
        QTest::newRow("light narrow") << false << Width::narrow;
        QTest::newRow("dark narrow") << true << Width::narrow;
        QTest::newRow("light wide") << false << Width::wide;
        QTest::newRow("dark wide") << true << Width::wide;
    }

    void looksRight()
    {
        QFETCH(bool, dark);
        QFETCH(Width, width);
        const Look look{dark, width};
        // The theme is set before the window loads so it starts in the right palette.
        applyTheme(dark);
        QmlWindow w;
        QVERIFY(w.loadWindow(moduleFile(u"qml/Main.qml"_s), sizeOf(width)));
        QCOMPARE(Navigator::instance()->routeObserver()->currentRoute(), u"/splash"_s);
        auto *state = w.find<SplashScreenState>(QString());
        QVERIFY(state);
        // The first status holds because the stalled storage never answers; the next wait lets the
        // fade and status blend reach 1 so nothing is caught mid-transition.
        QVERIFY(QTest::qWaitFor([state] { return state->statusText() == u"Подключение..."_s; }));
        QVERIFY(QTest::qWaitFor([state] { return state->fadeValue() == 1.0 && state->statusBlend() == 1.0; }));

        auto *status = w.find<QQuickItem>(u"splashStatus"_s);
        QVERIFY(status);
        QCOMPARE(status->property("text").toString(), u"Подключение..."_s);
        auto *logo = w.find<QQuickItem>(u"splashLogo"_s);
        QVERIFY(logo);
        QCOMPARE(logo->width(), 80.0);
        QVERIFY(logo->scale() >= 1.0 && logo->scale() <= 1.15);
        // Centred across the window.
        const QPointF centre = logo->mapToScene(QPointF(logo->width() / 2, logo->height() / 2));
        // Only the horizontal centre is checked, to within one pixel of half the window's width.
        QVERIFY(qAbs(centre.x() - w.window()->width() / 2.0) < 1.0);

        // The screenshot is saved under the look's name; an empty path fails the test.
        QVERIFY(!w.screenshot(u"splash"_s, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

QTEST_MAIN(TstSplashScreen)
#include "tst_splash_screen.moc"

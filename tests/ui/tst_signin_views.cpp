#include "qml_window.h"
#include "service_harness.h"

#include "platform/protected_storage.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace uitest;

// The sign-in, QR sign-in, account-setup and key-recovery views in a real window.
class TstSigninViews : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;

private slots:
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        ProtectedStorage::setInstance(std::make_shared<MemoryProtectedStorage>());
    }

    void screens_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ready"); // an item that shows once the view has settled
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        const QList<std::array<QString, 3>> screens{
            {u"LoginScreen.qml"_s, u"login"_s, u"submitButton"_s},
            {u"QrLoginScreen.qml"_s, u"qr-login"_s, u"qrCode"_s},
            {u"AccountSetupScreen.qml"_s, u"account-setup"_s, u"createButton"_s},
            {u"KeyRecoveryScreen.qml"_s, u"key-recovery"_s, u"restoreButton"_s},
        };
        for (const auto &screen : screens) {
            for (const bool dark : {false, true}) {
                for (const bool wide : {false, true}) {
                    const Look look{dark, wide ? Width::wide : Width::narrow};
                    QTest::addRow("%s-%s", qPrintable(screen[1]), qPrintable(look.suffix()))
                        << screen[0] << screen[1] << screen[2] << dark << wide;
                }
            }
        }
    }
    void screens()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, ready);
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        const Look look{dark, wide ? Width::wide : Width::narrow};
        QmlWindow w;
        QVERIFY(w.loadComponent(moduleFile(u"qml/screens/"_s + file), look));
        QVERIFY(w.waitForReady());
        QQuickItem *item = w.find<QQuickItem>(ready);
        QVERIFY(item);
        QVERIFY(QTest::qWaitFor([item] { return item->isVisible(); }));
        // The header's entrance is over.
        if (QQuickItem *header = w.find<QQuickItem>(u"entranceHeader"_s))
            QVERIFY(QTest::qWaitFor([header] { return header->opacity() == 1.0; }));
        QVERIFY(!w.screenshot(name, look).isEmpty());
        ZV_VERIFY_NO_QML_WARNINGS(w);
    }
};

QTEST_MAIN(TstSigninViews)
#include "tst_signin_views.moc"

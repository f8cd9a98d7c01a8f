#include "presentation/widgets/snack_bar_queue.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TstSnackBarQueue : public QObject
{
    Q_OBJECT
private slots:
    void showsInTurnAndHidesOnItsOwn()
    {
        SnackBarQueue queue(nullptr);
        queue.setDelays(20, 5);
        queue.show(u"Первое"_s);
        queue.show(u"Второе"_s);
        QVERIFY(queue.showing());
        QCOMPARE(queue.text(), u"Первое"_s);
        QCOMPARE(queue.pending(), 1);

        QVERIFY(QTest::qWaitFor([&] { return queue.text() == u"Второе"_s && queue.showing(); }));
        QCOMPARE(queue.pending(), 0);
        QVERIFY(QTest::qWaitFor([&] { return !queue.showing(); }));
        QCOMPARE(queue.text(), u"Второе"_s); // kept for the hiding animation
    }

    void dismissShowsTheNextAfterTheGap()
    {
        SnackBarQueue queue(nullptr);
        queue.setDelays(60000, 5);
        queue.show(u"Первое"_s);
        queue.show(u"Второе"_s);
        queue.dismiss();
        QVERIFY(!queue.showing());
        QVERIFY(QTest::qWaitFor([&] { return queue.showing(); }));
        QCOMPARE(queue.text(), u"Второе"_s);
    }

    void showWhileHidingWaitsForTheGap()
    {
        SnackBarQueue queue(nullptr);
        queue.setDelays(60000, 5);
        queue.show(u"Первое"_s);
        queue.show(u"Второе"_s);
        queue.dismiss();
        queue.show(u"Третье"_s);
        QVERIFY(!queue.showing());
        QCOMPARE(queue.pending(), 2);
        QVERIFY(QTest::qWaitFor([&] { return queue.showing(); }));
        QCOMPARE(queue.text(), u"Второе"_s);
    }

    void clearForgetsEverything()
    {
        SnackBarQueue queue(nullptr);
        queue.setDelays(60000, 5);
        queue.show(u"Первое"_s);
        queue.show(u"Второе"_s);
        queue.clear();
        QVERIFY(!queue.showing());
        QCOMPARE(queue.pending(), 0);
        queue.show(u"Третье"_s);
        QVERIFY(queue.showing());
        QCOMPARE(queue.text(), u"Третье"_s);
    }
};

QTEST_GUILESS_MAIN(TstSnackBarQueue)
#include "tst_snack_bar_queue.moc"

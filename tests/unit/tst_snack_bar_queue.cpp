/*
 * Drives a SnackBarQueue with no parent widget through its timing rules: one message shows at a
 * time, the others wait in order, each hides after its display time, and the next appears only
 * after a short delay. The helper twoShown leaves one message shown and one pending. Tests pass a
 * 20 ms display time to watch the queue advance on its own, and 60000 ms so that only dismiss() or
 * clear() can move it. Floating and error messages are checked to carry their own time, margins or
 * accent only while they are shown, after which the next message uses the queue defaults again.
 */
#include "presentation/widgets/snack_bar_queue.h"

#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// "Первое" showing, "Второе" waiting.
std::unique_ptr<SnackBarQueue> twoShown(int displayMs)
{
    // A unique_ptr gives each test a fresh queue. The 5 ms second delay lets waits for the next
    // message finish quickly.
    auto queue = std::make_unique<SnackBarQueue>(nullptr);
    queue->setDelays(displayMs, 5);
    queue->show(u"Первое"_s);
    queue->show(u"Второе"_s);
    return queue;
}

} // namespace

class TstSnackBarQueue : public QObject
{
    Q_OBJECT
private slots:
    void showsInTurnAndHidesOnItsOwn()
    {
        auto q = twoShown(20);
        SnackBarQueue &queue = *q;
        QVERIFY(queue.showing());
        QCOMPARE(queue.text(), u"Первое"_s);
        QCOMPARE(queue.pending(), 1);

        // With a 20 ms display time the first message hides by itself and the second takes its
        // place after the short delay, which empties the queue.
        QVERIFY(QTest::qWaitFor([&] { return queue.text() == u"Второе"_s && queue.showing(); }));
        QCOMPARE(queue.pending(), 0);
        QVERIFY(QTest::qWaitFor([&] { return !queue.showing(); }));
        QCOMPARE(queue.text(), u"Второе"_s); // kept for the hiding animation
    }

    void dismissShowsTheNextAfterTheGap()
    {
        auto q = twoShown(60000);
        SnackBarQueue &queue = *q;
        queue.dismiss();
        // dismiss() starts hiding at once. The next message does not show in the same call, only
        // after the delay.
        QVERIFY(!queue.showing());
        QVERIFY(QTest::qWaitFor([&] { return queue.showing(); }));
        QCOMPARE(queue.text(), u"Второе"_s);
    }

    void showWhileHidingWaitsForTheGap()
    {
        auto q = twoShown(60000);
        SnackBarQueue &queue = *q;
        queue.dismiss();
        queue.show(u"Третье"_s);
        // The third message queues behind the second rather than showing during the hide, so two
        // are pending.
        QVERIFY(!queue.showing());
        QCOMPARE(queue.pending(), 2);
        QVERIFY(QTest::qWaitFor([&] { return queue.showing(); }));
        QCOMPARE(queue.text(), u"Второе"_s);
    }

    // A floating one keeps its own time and margins; the standard one after it has neither.
    void floatingOneHasItsOwnTimeAndMargins()
    {
        SnackBarQueue queue(nullptr);
        queue.setDelays(60000, 5);
        queue.showFloating(u"Плавающее"_s, 20, QMargins(10, 0, 12, 90));
        queue.show(u"Обычное"_s);
        QVERIFY(queue.floating());
        // While it is shown, the floating message's own 20 ms and margins replace the queue's
        // 60000 ms and default margins.
        QCOMPARE(queue.displayMs(), 20);
        QCOMPARE(queue.leftMargin(), 10);
        QCOMPARE(queue.rightMargin(), 12);
        QCOMPARE(queue.bottomMargin(), 90);

        QVERIFY(QTest::qWaitFor([&] { return queue.text() == u"Обычное"_s && queue.showing(); }));
        QVERIFY(!queue.floating());
        // Once the floating message ends, the standard one uses the defaults set by setDelays and
        // has no bottom margin.
        QCOMPARE(queue.displayMs(), 60000);
        QCOMPARE(queue.bottomMargin(), 0);
    }

    // A failure shows in the error accent for its own time; the next one is plain again.
    void errorOneIsMarked()
    {
        SnackBarQueue queue(nullptr);
        queue.setDelays(60000, 5);
        queue.showError(u"Сервер отказал в копировании файла"_s, 20);
        queue.show(u"Обычное"_s);
        QVERIFY(queue.isError());
        QVERIFY(!queue.floating());
        QCOMPARE(queue.displayMs(), 20);
        QVERIFY(QTest::qWaitFor([&] { return queue.text() == u"Обычное"_s && queue.showing(); }));
        QVERIFY(!queue.isError());
    }

    void clearForgetsEverything()
    {
        auto q = twoShown(60000);
        SnackBarQueue &queue = *q;
        // clear() hides the current message and drops the pending one, so the next show() appears
        // at once with no delay.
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

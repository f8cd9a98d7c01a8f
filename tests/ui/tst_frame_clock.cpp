#include "app/frame_clock.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

using namespace Qt::StringLiterals;

// The animation clock of the splash and the spinners: it moves on only once its last frame is on
// screen, so that the interface thread never waits for the render thread in the sync.
class TstFrameClock : public QObject
{
    Q_OBJECT
private slots:
    void ticksOnATimerWithoutAWindow()
    {
        FrameClock clock;
        int ticks = 0;
        connect(&clock, &FrameClock::elapsedChanged, this, [&] { ++ticks; });
        clock.setRunning(true);
        QCOMPARE(clock.elapsed(), 0);
        QTRY_VERIFY(ticks >= 3);
        QVERIFY(clock.elapsed() >= 2 * FrameClock::interval);
        clock.setRunning(false);
        const int stopped = ticks;
        QTest::qWait(4 * FrameClock::interval);
        QCOMPARE(ticks, stopped);
    }

    // Each tick asks for a frame and waits for it to be swapped, and never comes sooner than
    // an interval after the last one.
    void waitsForEachFrame()
    {
        QQuickWindow window;
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::atomic<int> swapped = 0;
        connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++swapped; }, Qt::DirectConnection);

        FrameClock clock;
        // However slow the machine's frames, only a frame moves the clock on here.
        clock.frameWait = std::chrono::minutes(1);
        clock.setWindow(&window);
        QList<int> times;
        QList<int> swappedAt;
        connect(&clock, &FrameClock::elapsedChanged, this, [&] {
            times.append(clock.elapsed());
            swappedAt.append(swapped);
        });
        clock.setRunning(true);
        QTRY_VERIFY(times.size() >= 8);
        clock.setRunning(false);
        // The first tick comes at the start, before any frame was asked for.
        for (qsizetype i = 2; i < times.size(); ++i) {
            QVERIFY2(swappedAt[i] > swappedAt[i - 1], qPrintable(u"tick %1 came before a frame"_s.arg(i)));
            QVERIFY(times[i] - times[i - 1] >= FrameClock::interval - 1);
        }
    }

    // Two clocks on one window, the second started while a frame that the first asked for is still
    // drawn (slowly here): neither ever ticks, and so asks for a frame, while one is in flight.
    void clocksOfOneWindowTickTogether()
    {
        QQuickWindow window;
        std::atomic<int> synced = 0;
        std::atomic<int> swapped = 0;
        connect(&window, &QQuickWindow::beforeSynchronizing, &window, [&] { ++synced; }, Qt::DirectConnection);
        connect(&window, &QQuickWindow::afterRendering, &window, [] { QThread::msleep(40); }, Qt::DirectConnection);
        connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++swapped; }, Qt::DirectConnection);
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(swapped > 0 && swapped == synced);

        FrameClock first;
        FrameClock second;
        int inFlight = 0;
        int ticks = 0;
        // The value a clock starts with is no tick.
        const auto tick = [&](const FrameClock &clock) {
            if (clock.elapsed() == 0)
                return;
            ++ticks;
            if (synced > swapped)
                ++inFlight;
        };
        connect(&first, &FrameClock::elapsedChanged, this, [&] {
            tick(first);
            // After its first tick: its frame is being drawn now.
            if (first.elapsed() > 0 && !second.isRunning())
                QTimer::singleShot(FrameClock::interval / 2, &second, [&] { second.setRunning(true); });
        });
        connect(&second, &FrameClock::elapsedChanged, this, [&] { tick(second); });
        for (FrameClock *clock : {&first, &second}) {
            clock->frameWait = std::chrono::minutes(1);
            clock->setWindow(&window);
        }
        first.setRunning(true);
        QTRY_VERIFY(second.isRunning() && second.elapsed() > 0);
        QTRY_VERIFY(ticks >= 12);
        first.setRunning(false);
        second.setRunning(false);
        QCOMPARE(inFlight, 0);
    }

    // A grab draws a frame that is never swapped; the clock goes on with the frames after it.
    void goesOnAfterAGrab()
    {
        QQuickWindow window;
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FrameClock clock;
        clock.frameWait = std::chrono::minutes(1);
        clock.setWindow(&window);
        int ticks = 0;
        connect(&clock, &FrameClock::elapsedChanged, this, [&] { ++ticks; });
        clock.setRunning(true);
        QTRY_VERIFY(ticks >= 3);
        QVERIFY(!window.grabWindow().isNull());
        const int grabbedAt = ticks;
        QTRY_VERIFY(ticks >= grabbedAt + 5);
    }

    // A window that shows nothing (hidden) draws no frames; the clock goes on without them.
    void goesOnWithoutFrames()
    {
        QQuickWindow window;
        FrameClock clock;
        clock.setWindow(&window);
        int ticks = 0;
        connect(&clock, &FrameClock::elapsedChanged, this, [&] { ++ticks; });
        clock.setRunning(true);
        QTRY_VERIFY(ticks >= 3);
    }
};

QTEST_MAIN(TstFrameClock)
#include "tst_frame_clock.moc"

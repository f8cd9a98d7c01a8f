#include "presentation/widgets/circle_progress_painter.h"
#include "presentation/widgets/spinner_arc.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// How dark a pixel is on the white window, 0 to 1.
double ink(QRgb pixel)
{
    return 1.0 - qGray(pixel) / 255.0;
}

} // namespace

// The busy indicators' arc drawn as geometry looks as the painted ring drew it: the same arc of
// the same ring, turned the same way, at every moment of the animation and at the sizes in use.
class TstSpinnerArc : public QObject
{
    Q_OBJECT
private slots:
    void drawsThePaintedArc_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("stroke");
        QTest::addColumn<int>("elapsed");
        for (const auto &[size, stroke] : {std::pair{14, 2.0}, std::pair{48, 4.0}})
            for (int elapsed : {0, 300, 700, 1100, 1333, 2000, 2900, 4100})
                QTest::addRow("%d px at %d ms", size, elapsed) << size << qreal(stroke) << elapsed;
    }
    void drawsThePaintedArc()
    {
        QFETCH(int, size);
        QFETCH(qreal, stroke);
        QFETCH(int, elapsed);
        QQuickWindow window;
        window.setColor(Qt::white);
        window.resize(2 * size + 30, size + 20);

        const SpinnerArc::Span span = SpinnerArc::spanAt(elapsed);
        auto *painted = new CircleProgressPainter(window.contentItem());
        painted->setPosition({10, 10});
        painted->setSize({qreal(size), qreal(size)});
        painted->setStrokeWidth(stroke);
        painted->setTrackColor(Qt::transparent);
        painted->setProgressColor(Qt::black);
        painted->setProgress(span.sweep / 360);
        painted->setRotation(span.start);

        auto *arc = new SpinnerArc(window.contentItem());
        arc->setPosition({qreal(size + 20), 10});
        arc->setSize({qreal(size), qreal(size)});
        arc->setStrokeWidth(stroke);
        arc->setColor(Qt::black);
        arc->setElapsed(elapsed);

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage picture = window.grabWindow().convertToFormat(QImage::Format_RGB32);
        double paintedInk = 0;
        double arcInk = 0;
        double worst = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const double a = ink(picture.pixel(10 + x, 10 + y));
                const double b = ink(picture.pixel(size + 20 + x, 10 + y));
                paintedInk += a;
                arcInk += b;
                worst = std::max(worst, std::abs(a - b));
            }
        }
        QVERIFY(paintedInk > 1);
        // As much ink, and no pixel far from the painted one: only the soft edges differ a little.
        QVERIFY2(std::abs(arcInk - paintedInk) <= 0.06 * paintedInk,
                 qPrintable(u"ink %1 against %2"_s.arg(arcInk).arg(paintedInk)));
        QVERIFY2(worst <= 0.5, qPrintable(u"a pixel differs by %1"_s.arg(worst)));
    }
};

QTEST_MAIN(TstSpinnerArc)
#include "tst_spinner_arc.moc"

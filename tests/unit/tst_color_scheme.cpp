/*
 * Tests the colour code that builds a scheme of role colours from a seed colour. It covers
 * expected colours for chosen seeds and roles, HCT conversion of known colours, the solver that
 * turns hue, chroma and tone back into a colour, contrast ratios and the readable foreground
 * picker, and the agreement of ColorScheme::fromSeed with ColorScheme::computeFromSeed for the
 * default accent. Two helpers measure differences: the largest channel gap between two colours and
 * the shortest distance between two hues around the circle. Most checks use tolerances; the last
 * case requires identical colours.
 */
#include "core/color_scheme.h"

#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

// Registers ColorRole with the meta-type system so it can be a QTest data column and be read with
// QFETCH.
Q_DECLARE_METATYPE(ColorRole)

namespace {

// Largest absolute difference over red, green and blue, ignoring alpha; for example (10,20,30) and
// (12,17,30) differ by 3.
int channelDistance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// Hue difference measured the short way round the 360-degree circle: 350 and 10 give d = 340, so
// the result is 20.
double hueDistance(double a, double b)
{
    const double d = std::abs(a - b);
    return std::min(d, 360.0 - d);
}

} // namespace

class TstColorScheme : public QObject
{
    Q_OBJECT
private slots:
    // Rows list a seed, light or dark, a role and the colour it should produce; the table is
    // expanded into one data row per entry.
    void publishedRoles_data()
    {
        QTest::addColumn<QColor>("seed");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<ColorRole>("role");
        QTest::addColumn<QColor>("expected");

        const QColor violet(0x67, 0x50, 0xA4);
        const struct
        {
            const char *name;
            QColor seed;
            bool dark;
            ColorRole role;
            QRgb expected;
        } rows[] = {
            {"violet light primary", violet, false, ColorRole::primary, 0x6750A4},
            {"violet light onPrimary", violet, false, ColorRole::onPrimary, 0xFFFFFF},
            {"violet light primaryContainer", violet, false, ColorRole::primaryContainer, 0xEADDFF},
            {"violet light onPrimaryContainer", violet, false, ColorRole::onPrimaryContainer, 0x21005D},
            {"violet light secondary", violet, false, ColorRole::secondary, 0x625B71},
            {"violet light tertiary", violet, false, ColorRole::tertiary, 0x7D5260},
            {"violet light error", violet, false, ColorRole::error, 0xBA1A1A},
            {"violet light surface", violet, false, ColorRole::surface, 0xFFFBFE},
            {"violet light onSurface", violet, false, ColorRole::onSurface, 0x1C1B1F},
            {"violet light outline", violet, false, ColorRole::outline, 0x79747E},
            {"violet light surfaceVariant", violet, false, ColorRole::surfaceVariant, 0xE7E0EC},
            {"violet light inversePrimary", violet, false, ColorRole::inversePrimary, 0xD0BCFF},
            {"violet dark primary", violet, true, ColorRole::primary, 0xD0BCFF},
            {"violet dark onPrimary", violet, true, ColorRole::onPrimary, 0x381E72},
            {"violet dark primaryContainer", violet, true, ColorRole::primaryContainer, 0x4F378B},
            {"violet dark onPrimaryContainer", violet, true, ColorRole::onPrimaryContainer, 0xEADDFF},
            {"violet dark surface", violet, true, ColorRole::surface, 0x1C1B1F},
            {"violet dark onSurface", violet, true, ColorRole::onSurface, 0xE6E1E5},
            {"violet dark outline", violet, true, ColorRole::outline, 0x938F99},
            {"violet dark error", violet, true, ColorRole::error, 0xFFB4AB},
            {"blue light primary", Qt::blue, false, ColorRole::primary, 0x343DFF},
            {"blue light primaryContainer", Qt::blue, false, ColorRole::primaryContainer, 0xE0E0FF},
            {"blue light onPrimaryContainer", Qt::blue, false, ColorRole::onPrimaryContainer, 0x00006E},
            {"blue dark primary", Qt::blue, true, ColorRole::primary, 0xBEC2FF},
            {"blue dark onPrimary", Qt::blue, true, ColorRole::onPrimary, 0x0001AC},
            {"blue dark primaryContainer", Qt::blue, true, ColorRole::primaryContainer, 0x0000EF},
            {"shadow is black", violet, false, ColorRole::shadow, 0x000000},
            {"scrim is black", violet, true, ColorRole::scrim, 0x000000},
        };
        // Each expected QRgb is wrapped in an opaque QColor to match the column type.
        for (const auto &r : rows)
            QTest::newRow(r.name) << r.seed << r.dark << r.role << QColor(QRgb(r.expected));
    }

    void publishedRoles()
    {
        QFETCH(QColor, seed);
        QFETCH(bool, dark);
        QFETCH(ColorRole, role);
        QFETCH(QColor, expected);
        const QColor actual = ColorScheme::fromSeed(seed, dark)[role];
        // Up to 3 units of difference per channel are accepted; on failure the message names the
        // role and both colours.
        QVERIFY2(channelDistance(actual, expected) <= 3,
                 qPrintable(u"%1 is %2, expected %3"_s.arg(ColorScheme::roleName(role), actual.name(),
                                                         expected.name())));
    }

    // Hue in degrees, and chroma and tone on the HCT scale, expected for the plain sRGB primaries,
    // white and black.
    void hctOfKnownColours_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        QTest::newRow("blue") << QColor(Qt::blue) << 282.788 << 87.230 << 32.302;
        QTest::newRow("red") << QColor(Qt::red) << 27.408 << 113.358 << 53.237;
        QTest::newRow("green") << QColor(Qt::green) << 142.139 << 108.410 << 87.735;
        QTest::newRow("white") << QColor(Qt::white) << 209.492 << 2.869 << 100.0;
        QTest::newRow("black") << QColor(Qt::black) << 0.0 << 0.0 << 0.0;
    }

    void hctOfKnownColours()
    {
        QFETCH(QColor, color);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        const Hct hct = Hct::fromColor(color);
        // Black has chroma 0 and no meaningful hue, so hue is checked only when the expected
        // chroma is positive.
        if (chroma > 0)
            QVERIFY2(hueDistance(hct.hue, hue) < 0.5, qPrintable(QString::number(hct.hue)));
        QVERIFY2(std::abs(hct.chroma - chroma) < 0.5, qPrintable(QString::number(hct.chroma)));
        // Tone is held to 0.1, tighter than the 0.5 allowed for hue and chroma.
        QVERIFY2(std::abs(hct.tone - tone) < 0.1, qPrintable(QString::number(hct.tone)));
    }

    // A solved colour has the asked hue and tone; its chroma is the asked one when sRGB can show it.
    void solverRoundTrip_data()
    {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("violet 40") << 299.0 << 48.0 << 40.0 << true;
        QTest::newRow("teal 70") << 190.0 << 30.0 << 70.0 << true;
        // Chroma 150 for red at tone 50 lies outside what sRGB can show, so less chroma must come
        // back.
        QTest::newRow("red 50 clipped") << 27.0 << 150.0 << 50.0 << false;
        QTest::newRow("yellow 90") << 100.0 << 50.0 << 90.0 << true;
        QTest::newRow("blue 20 clipped") << 282.0 << 120.0 << 20.0 << false;
    }

    void solverRoundTrip()
    {
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        QFETCH(bool, reachable);
        // toColor solves for a colour and fromColor reads it back, so the checks compare the round
        // trip with the request.
        const Hct back = Hct::fromColor(Hct::toColor(hue, chroma, tone));
        QVERIFY2(std::abs(back.tone - tone) < 0.5, qPrintable(QString::number(back.tone)));
        QVERIFY2(hueDistance(back.hue, hue) < 2.0, qPrintable(QString::number(back.hue)));
        // Reachable targets must come back within 1 chroma unit; unreachable ones must be reduced
        // but stay above 20, so the colour keeps most of its strength.
        if (reachable)
            QVERIFY2(std::abs(back.chroma - chroma) < 1.0, qPrintable(QString::number(back.chroma)));
        else
            QVERIFY(back.chroma < chroma && back.chroma > 20.0);
    }

    // A grey seed still gives a coloured primary palette: its chroma is raised to 48, here as far as
    // sRGB reaches at tone 40 of that hue (about 45).
    void lowChromaSeed()
    {
        const QColor grey(0x80, 0x80, 0x82);
        // The seed is nearly grey, under 5 chroma, so the primary's colourfulness can only come
        // from the raised chroma.
        QVERIFY(Hct::fromColor(grey).chroma < 5.0);
        const ColorScheme light = ColorScheme::fromSeed(grey, false);
        const Hct primary = Hct::fromColor(light[ColorRole::primary]);
        QVERIFY2(primary.chroma > 44.0 && primary.chroma < 48.5, qPrintable(QString::number(primary.chroma)));
        QVERIFY(std::abs(primary.tone - 40.0) < 0.5);
        QVERIFY(hueDistance(primary.hue, Hct::fromColor(grey).hue) < 2.0);
        // Secondary stays muted, while the surface is nearly white in the light scheme and nearly
        // black in the dark one.
        QVERIFY(Hct::fromColor(light[ColorRole::secondary]).chroma < 17.0);
        QVERIFY(Hct::fromColor(light[ColorRole::surface]).tone > 98.0);
        QVERIFY(Hct::fromColor(ColorScheme::fromSeed(grey, true)[ColorRole::surface]).tone < 11.0);
    }

    // Rows give the expected ratio, which runs from 1 for identical colours to 21 for black and
    // white and does not depend on order; the two greys straddle 4.5, the ratio readableOn must
    // reach.
    void contrastRatios_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("either order") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(0x24, 0xA1, 0xDE) << QColor(0x24, 0xA1, 0xDE) << 1.0;
        QTest::newRow("grey just enough") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        QTest::newRow("grey just short") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
        QTest::newRow("white on the default accent") << QColor(Qt::white) << QColor(0x24, 0xA1, 0xDE) << 2.90;
    }
    void contrastRatios()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // Ratios must match to within 0.01, so 4.54 and 4.48 stay on their own sides of 4.5.
        QVERIFY2(std::abs(contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(contrastRatio(a, b))));
    }

    // White where it reads as text, else a dark tone of the surface's hue that does.
    void readableOnSurfaces_data()
    {
        QTest::addColumn<QColor>("surface");
        QTest::addColumn<bool>("white");
        // Each row says whether white is the expected foreground; when it is not, any colour
        // reaching 4.5 against the surface passes.
        QTest::newRow("dark teal") << QColor(0x3E, 0x8E, 0x7E) << false;
        QTest::newRow("purple") << QColor(0x8E, 0x3E, 0x7E) << true;
        QTest::newRow("default blue") << QColor(0x24, 0xA1, 0xDE) << false;
        QTest::newRow("orange") << QColor(0xFF, 0x98, 0x00) << false;
        QTest::newRow("red") << QColor(0xF4, 0x43, 0x36) << false;
        QTest::newRow("black") << QColor(Qt::black) << true;
        QTest::newRow("white") << QColor(Qt::white) << false;
    }
    void readableOnSurfaces()
    {
        QFETCH(QColor, surface);
        QFETCH(bool, white);
        const QColor on = readableOn(surface);
        QCOMPARE(on == QColor(Qt::white), white);
        QVERIFY2(contrastRatio(on, surface) >= 4.5, qPrintable(QString::number(contrastRatio(on, surface))));
    }

    void everyRoleDiffersBetweenBrightnesses()
    {
        const QColor seed(0x24, 0xA1, 0xDE);
        const ColorScheme light = ColorScheme::fromSeed(seed, false);
        const ColorScheme dark = ColorScheme::fromSeed(seed, true);
        // Every role except shadow and scrim, which the published rows expect to be black, must
        // change between light and dark for the same seed.
        for (int r = 0; r < colorRoleCount; ++r) {
            const auto role = ColorRole(r);
            if (role == ColorRole::shadow || role == ColorRole::scrim)
                continue;
            QVERIFY2(light[role] != dark[role], qPrintable(ColorScheme::roleName(role)));
        }
        // surfaceTint repeats primary, and the light scheme's inversePrimary is the dark scheme's
        // primary.
        QCOMPARE(light[ColorRole::surfaceTint], light[ColorRole::primary]);
        QCOMPARE(light[ColorRole::inversePrimary], dark[ColorRole::primary]);
    }

    // The default accent's schemes come from a table: they must be the very colours worked out.
    void defaultAccentAsWorkedOut_data()
    {
        QTest::addColumn<QColor>("seed");
        QTest::addColumn<bool>("dark");
        const QColor accent(0x24, 0xA1, 0xDE);
        // The same accent built from float channels; fromSeed must still agree with
        // computeFromSeed for it.
        const QColor fromFloats = QColor::fromRgbF(0x24 / 255.0f, 0xA1 / 255.0f, 0xDE / 255.0f);
        for (const bool dark : {false, true}) {
            const char *brightness = dark ? "dark" : "light";
            QTest::addRow("accent, %s", brightness) << accent << dark;
            QTest::addRow("accent from floats, %s", brightness) << fromFloats << dark;
            // A half-transparent accent and one a single blue step off are compared too, so
            // whatever path fromSeed takes for a seed, it must yield the computed colours.
            QTest::addRow("accent, translucent, %s", brightness) << QColor(0x24, 0xA1, 0xDE, 0x80) << dark;
            QTest::addRow("one step off, %s", brightness) << QColor(0x24, 0xA1, 0xDF) << dark;
        }
    }

    void defaultAccentAsWorkedOut()
    {
        QFETCH(QColor, seed);
        QFETCH(bool, dark);
        const ColorScheme answered = ColorScheme::fromSeed(seed, dark);
        const ColorScheme computed = ColorScheme::computeFromSeed(seed, dark);
        for (int r = 0; r < colorRoleCount; ++r) {
            const auto role = ColorRole(r);
            // Colours must be identical, not merely close, for every role including shadow and
            // scrim.
            QVERIFY2(answered[role] == computed[role],
                     qPrintable(ColorScheme::roleName(role) + u' ' + answered[role].name() + u" instead of "_s +
                                computed[role].name()));
        }
    }
};

// Runs the slots without a GUI application; the moc file supplies the meta-object code for the
// class above.
QTEST_GUILESS_MAIN(TstColorScheme)
#include "tst_color_scheme.moc"

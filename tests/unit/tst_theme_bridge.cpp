/*
 * Checks ThemeBridge, which turns a seed colour and a dark flag into a ColorScheme and exposes its
 * roles. It starts from a fixed default accent in light mode. With an animation duration of 0, a
 * change applies at once and emits colorsChanged once. Otherwise it blends frame by frame toward
 * the target scheme, starting from the colours currently shown. A data-driven test requires every
 * on-colour and surface pair to reach a contrast ratio of 4.5 for each offered accent, in both
 * brightnesses.
 */
#include "app/theme_bridge.h"
#include "presentation/screens/appearance_settings_screen.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstThemeBridge : public QObject
{
    Q_OBJECT
private slots:
    void startsWithTheDefaultAccentInLight()
    {
        ThemeBridge theme(nullptr);
        // The default seed paints the app bar, and readableOn picks the app bar's text colour
        // against it.
        QCOMPARE(theme.seedColor(), QColor(0x24, 0xA1, 0xDE));
        QVERIFY(!theme.dark());
        QCOMPARE(theme.scheme(), ColorScheme::fromSeed(theme.seedColor(), false));
        QCOMPARE(theme.appBarBackground(), theme.seedColor());
        QCOMPARE(theme.appBarForeground(), readableOn(theme.seedColor()));
        QCOMPARE(theme.primary(), theme.scheme()[ColorRole::primary]);
        QCOMPARE(theme.onErrorContainer(), theme.scheme()[ColorRole::onErrorContainer]);
    }

    // Text and symbols on each coloured surface read in both brightnesses with every accent the
    // appearance page offers: each on-colour on its surface, and the app bar's text on the seed.
    void readablePairs_data()
    {
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<bool>("dark");
        // One row per offered accent and brightness, named by the accent's hex name and light or
        // dark.
        for (const QColor &accent : AppearanceSettingsScreenState::accentColors())
            for (const bool dark : {false, true})
                QTest::addRow("%s %s", qPrintable(accent.name()), dark ? "dark" : "light") << accent << dark;
    }
    void readablePairs()
    {
        QFETCH(QColor, accent);
        QFETCH(bool, dark);
        ThemeBridge theme(nullptr);
        // With the blend off, the roles read after setDark already belong to the target scheme.
        theme.setAnimationDuration(0);
        theme.setSeedColor(accent);
        theme.setDark(dark);
        const struct
        {
            const char *name;
            QColor on, surface;
        } pairs[] = {
            {"app bar", theme.appBarForeground(), theme.appBarBackground()},
            {"primary", theme.onPrimary(), theme.primary()},
            {"primary container", theme.onPrimaryContainer(), theme.primaryContainer()},
            {"secondary container", theme.onSecondaryContainer(), theme.secondaryContainer()},
            {"error", theme.onError(), theme.error()},
            {"surface", theme.onSurface(), theme.surface()},
            {"surface variant", theme.onSurfaceVariant(), theme.surfaceVariant()},
        };
        for (const auto &pair : pairs) {
            // Each pair must reach a ratio of at least 4.5. On failure the message gives the
            // pair's name and its ratio.
            const double ratio = contrastRatio(pair.on, pair.surface);
            QVERIFY2(ratio >= 4.5, qPrintable(u"%1: %2"_s.arg(QLatin1StringView(pair.name)).arg(ratio)));
        }
    }

    void withoutBlendChangesAtOnce()
    {
        ThemeBridge theme(nullptr);
        theme.setAnimationDuration(0);
        QSignalSpy colors(&theme, &ThemeBridge::colorsChanged);
        theme.setDark(true);
        QVERIFY(!theme.animating());
        // Without a blend, one change emits colorsChanged exactly once and yields the final scheme
        // at once.
        QCOMPARE(colors.count(), 1);
        QCOMPARE(theme.scheme(), ColorScheme::fromSeed(theme.seedColor(), true));
        // Setting the same dark value again emits nothing.
        theme.setDark(true);
        QCOMPARE(colors.count(), 1);
    }

    void blendsToTheNewSeed()
    {
        ThemeBridge theme(nullptr);
        const QColor oldPrimary = theme.primary();
        const QColor seed(0x67, 0x50, 0xA4);
        QSignalSpy colors(&theme, &ThemeBridge::colorsChanged);
        // With the default duration the seed changes at once but the colours blend. More than two
        // emissions show frames in between before the final scheme is reached.
        theme.setSeedColor(seed);
        QCOMPARE(theme.seedColor(), seed);
        QVERIFY(theme.animating());
        QCOMPARE(theme.primary(), oldPrimary); // the first frame is still the old scheme
        QVERIFY(QTest::qWaitFor([&] { return !theme.animating(); }, 2000));
        QVERIFY(colors.count() > 2); // frames in between
        QCOMPARE(theme.scheme(), ColorScheme::fromSeed(seed, false));
        QCOMPARE(theme.appBarBackground(), seed);
    }

    void aChangeDuringTheBlendStartsFromWhatIsShown()
    {
        ThemeBridge theme(nullptr);
        theme.setSeedColor(QColor(0x67, 0x50, 0xA4));
        // Waits until the blend has moved primary off the default scheme, then switches to dark
        // mid-blend. The result must still end at the dark scheme of the new seed.
        QVERIFY(QTest::qWaitFor([&] { return theme.primary() != ColorScheme::fromSeed(ThemeBridge::defaultSeed, false)[ColorRole::primary]; }));
        theme.setDark(true);
        QVERIFY(QTest::qWaitFor([&] { return !theme.animating(); }, 2000));
        QCOMPARE(theme.scheme(), ColorScheme::fromSeed(QColor(0x67, 0x50, 0xA4), true));
    }
};

QTEST_GUILESS_MAIN(TstThemeBridge)
#include "tst_theme_bridge.moc"

/*
 * Tests ThemeProvider against a DeferredProtectedStorage whose reads and writes finish only after
 * the test spins the event loop. The storage counts the reads, writes and removes it serves. Each
 * test shares one storage with a provider, attaches a QSignalSpy to `changed`, waits on those
 * counters and then checks the provider's mode, accent and wallpaper.
 */
#include "core/storage_keys.h"
#include "core/theme_manager.h"

#include "deferred_storage.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

using Mode = ThemeProvider::ThemeMode;
using Stored = QMap<QString, QString>;

namespace {

// The provider's load is over once its three reads have come back.
bool loaded(const DeferredProtectedStorage &storage)
{
    // qWaitFor keeps processing events until all three reads have been served, and returns false
    // on its default timeout so the calling QVERIFY fails.
    return QTest::qWaitFor([&] { return storage.reads >= 3; });
}

} // namespace

class TstThemeProvider : public QObject
{
    Q_OBJECT
private slots:
    void defaultsBeforeTheLoad()
    {
        auto storage = std::make_shared<DeferredProtectedStorage>();
        storage->values = {{StorageKeys::themeMode, u"dark"_s}};
        // Although "dark" is already stored, no event has run yet, so the provider still reports
        // its built-in defaults.
        ThemeProvider theme(nullptr, storage);
        QCOMPARE(theme.themeMode(), Mode::system);
        QCOMPARE(theme.accentColor(), QColor(0x24, 0xA1, 0xDE));
        QCOMPARE(theme.accentColor().alpha(), 255);
        QCOMPARE(theme.wallpaperPath(), std::nullopt);
        QCOMPARE(theme.themeData(), (ThemeData{false, QColor(0x24, 0xA1, 0xDE)}));
    }

    void loadsTheStoredSettings_data()
    {
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<QVariant>("wallpaper");
        QTest::addColumn<int>("notified");

        const QColor standard(0x24, 0xA1, 0xDE);
        const QVariant none;
        QTest::newRow("nothing stored") << Stored{} << Mode::system << false << standard << none << 1;
        QTest::newRow("dark") << Stored{{StorageKeys::themeMode, u"dark"_s}} << Mode::dark << true << standard
                              << none << 1;
        QTest::newRow("light") << Stored{{StorageKeys::themeMode, u"light"_s}} << Mode::light << false
                               << standard << none << 1;
        // Any stored mode other than exactly "dark", including "Dark", reads as light; only a
        // missing key keeps system.
        QTest::newRow("other text") << Stored{{StorageKeys::themeMode, u"Dark"_s}} << Mode::light << false
                                    << standard << none << 1;
        // The accent is stored as a decimal ARGB integer: 2164195328 is 0x80FF0000,
        // half-transparent red, and its alpha is kept.
        QTest::newRow("accent and wallpaper")
            << Stored{{StorageKeys::accentColor, u"2164195328"_s}, {StorageKeys::wallpaperPath, u"/w/a.png"_s}}
            << Mode::system << false << QColor::fromRgba(0x80FF0000) << QVariant(u"/w/a.png"_s) << 1;
        // All three reads are still made (the test checks reads == 3), but after the bad accent
        // nothing is applied, not even the wallpaper, and `changed` never fires.
        QTest::newRow("accent not an integer stops the load")
            << Stored{{StorageKeys::accentColor, u"blue"_s}, {StorageKeys::wallpaperPath, u"/w/a.png"_s}}
            << Mode::system << false << standard << none << 0;
    }

    void loadsTheStoredSettings()
    {
        QFETCH(Stored, stored);
        QFETCH(Mode, mode);
        QFETCH(bool, dark);
        QFETCH(QColor, accent);
        QFETCH(QVariant, wallpaper);
        QFETCH(int, notified);

        auto storage = std::make_shared<DeferredProtectedStorage>();
        storage->values = stored;
        ThemeProvider theme(nullptr, storage);
        // The spy is attached before any event runs, so it sees the load's single notification.
        QSignalSpy changed(&theme, &ThemeProvider::changed);
        QVERIFY(loaded(*storage));
        QCOMPARE(storage->reads, 3);
        QCOMPARE(changed.count(), notified);
        QCOMPARE(theme.themeMode(), mode);
        QCOMPARE(theme.isDark(), dark);
        QCOMPARE(theme.themeData().dark, dark);
        QCOMPARE(theme.accentColor(), accent);
        QCOMPARE(theme.themeData().seedColor, accent);
        // The optional path is turned into a QVariant so that "no wallpaper" compares equal to the
        // null QVariant in the data column.
        QCOMPARE(theme.wallpaperPath() ? QVariant(*theme.wallpaperPath()) : QVariant(), wallpaper);
    }

    void aFailingStorageKeepsTheDefaults()
    {
        auto storage = std::make_shared<DeferredProtectedStorage>();
        storage->values = {{StorageKeys::themeMode, u"dark"_s}};
        storage->failReads = true;
        ThemeProvider theme(nullptr, storage);
        QSignalSpy changed(&theme, &ThemeProvider::changed);
        // Only the first read is awaited, because a failing read ends the load; processEvents then
        // flushes any notification still queued.
        QVERIFY(QTest::qWaitFor([&] { return storage->reads >= 1; }));
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(theme.themeMode(), Mode::system);
    }

    void settersNotifyAtOnceAndStore()
    {
        auto storage = std::make_shared<DeferredProtectedStorage>();
        ThemeProvider theme(nullptr, storage);
        QVERIFY(loaded(*storage));
        // The spy is created after the load, so it counts only the setters' notifications.
        QSignalSpy changed(&theme, &ThemeProvider::changed);

        theme.toggleTheme(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(theme.themeMode(), Mode::dark);
        theme.updateAccentColor(QColor(0x24, 0xA1, 0xDE));
        QCOMPARE(changed.count(), 2);
        theme.updateWallpaper(u"/pictures/sea.jpg"_s);
        QCOMPARE(changed.count(), 3);
        // Each setter emits `changed` at once, but its write is deferred, so none has reached the
        // storage yet.
        QCOMPARE(storage->writes, 0); // nothing waited for the storage
        QVERIFY(QTest::qWaitFor([&] { return storage->writes == 3; }));
        QCOMPARE(storage->values,
                 (Stored{{StorageKeys::themeMode, u"dark"_s},
                         {StorageKeys::accentColor, u"4280590814"_s},
                         {StorageKeys::wallpaperPath, u"/pictures/sea.jpg"_s}}));

        theme.toggleTheme(false);
        // A fourth write replaces the mode with "light" rather than adding a key.
        QVERIFY(QTest::qWaitFor([&] { return storage->writes == 4; }));
        QCOMPARE(storage->values.value(StorageKeys::themeMode), u"light"_s);
    }

    void clearingTheWallpaperRemovesIt()
    {
        auto storage = std::make_shared<DeferredProtectedStorage>();
        storage->values = {{StorageKeys::wallpaperPath, u"/pictures/sea.jpg"_s}};
        {
            ThemeProvider theme(nullptr, storage);
            QVERIFY(loaded(*storage));
            QCOMPARE(theme.wallpaperPath(), u"/pictures/sea.jpg"_s);
            // Clearing the wallpaper removes its key instead of writing an empty value, which the
            // `removes` counter shows.
            theme.updateWallpaper(std::nullopt);
            QCOMPARE(theme.wallpaperPath(), std::nullopt);
            QVERIFY(QTest::qWaitFor([&] { return storage->removes == 1; }));
            QVERIFY(!storage->values.contains(StorageKeys::wallpaperPath));
        }
        // Without this reset, loaded() would succeed at once on the first provider's three reads,
        // before the second provider has loaded.
        storage->reads = 0;
        ThemeProvider next(nullptr, storage);
        QVERIFY(loaded(*storage));
        QCOMPARE(next.wallpaperPath(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstThemeProvider)
#include "tst_theme_provider.moc"

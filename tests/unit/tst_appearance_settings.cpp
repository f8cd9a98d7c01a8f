/*
 * Tests for the appearance settings screen state, over a ThemeProvider whose storage is a
 * MemoryProtectedStorage and with a ScriptedFilePicker that answers wallpaper picks from a queue.
 * open seeds the storage, builds the provider from it and then attaches a new screen state, so
 * each test starts from known stored values; init makes fresh storage and a fresh picker before
 * every test. Each check looks at the screen, the provider and the stored value together: the
 * dark-mode switch, the accent colour circles, and picking, cancelling and removing a wallpaper.
 */
#include "await_task.h"
#include "scripted_file_picker.h"

#include "core/storage_keys.h"
#include "platform/protected_storage.h"
#include "presentation/screens/appearance_settings_screen.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

using Mode = ThemeProvider::ThemeMode;

// The appearance settings over a ThemeProvider with its storage in memory.
class TstAppearanceSettings : public QObject
{
    Q_OBJECT

private:
    // Shared with the ThemeProvider; tests read and seed its values map directly.
    std::shared_ptr<MemoryProtectedStorage> m_storage;
    std::unique_ptr<ThemeProvider> m_theme;
    std::unique_ptr<AppearanceSettingsScreenState> m_screen;
    // Tests queue answers here and read back the requests the screen's picks made.
    std::shared_ptr<ScriptedFilePicker> m_picker;

    // Stored writes are detached; the memory store finishes them at once.
    QString stored(const QString &key) const { return m_storage->values.value(key); }

    // The values replace the whole storage before the provider is built, so the provider starts
    // from them. The screen only works once setThemeProvider has given it a provider.
    void open(const QMap<QString, QString> &values = {})
    {
        m_storage->values = values;
        m_theme = std::make_unique<ThemeProvider>(nullptr, m_storage);
        m_screen = std::make_unique<AppearanceSettingsScreenState>();
        m_screen->setThemeProvider(m_theme.get());
    }

private slots:
    void init()
    {
        m_storage = std::make_shared<MemoryProtectedStorage>();
        m_picker = ScriptedFilePicker::install();
    }

    // The screen is reset first because it holds a plain pointer to the provider, which must still
    // exist while the screen goes away.
    void cleanup()
    {
        m_screen.reset();
        m_theme.reset();
    }

    // The switch is on only in dark mode: the system's mode shows off, and moving the switch
    // stores an explicit mode either way.
    void nightSwitch_data()
    {
        QTest::addColumn<QString>("stored"); // null: nothing stored, the system's mode
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("on");
        QTest::newRow("dark") << u"dark"_s << Mode::dark << true;
        QTest::newRow("light") << u"light"_s << Mode::light << false;
        QTest::newRow("the system's") << QString() << Mode::system << false;
    }
    void nightSwitch()
    {
        QFETCH(QString, stored);
        QFETCH(Mode, mode);
        QFETCH(bool, on);
        // A null row means an empty storage, not a themeMode key with an empty value.
        open(stored.isNull() ? QMap<QString, QString>{} : QMap<QString, QString>{{StorageKeys::themeMode, stored}});
        QCOMPARE(m_theme->themeMode(), mode);
        QCOMPARE(m_screen->darkMode(), on);

        QSignalSpy changed(m_screen.get(), &AppearanceSettingsScreenState::changed);
        // Flipping the switch always stores an explicit mode. For the system row, on is false, so
        // the flip stores "dark", and the flip back stores "light" rather than returning to the
        // system mode.
        m_screen->setDarkMode(!on);
        QCOMPARE(m_screen->darkMode(), !on);
        QCOMPARE(m_theme->themeMode(), on ? Mode::light : Mode::dark);
        QCOMPARE(this->stored(StorageKeys::themeMode), on ? u"light"_s : u"dark"_s);
        // One flip gives exactly one changed signal.
        QCOMPARE(changed.size(), 1);
        m_screen->setDarkMode(on);
        QCOMPARE(this->stored(StorageKeys::themeMode), on ? u"dark"_s : u"light"_s);
    }

    // Five circles are offered. selectAccent(4) sets the provider's colour and stores it as the
    // decimal text of its unsigned ARGB value. An index with no circle, such as 9, is ignored and
    // the selection stays at 4.
    void ring()
    {
        open();
        QCOMPARE(m_screen->accentColors().size(), 5);
        QCOMPARE(m_screen->selectedAccentIndex(), 0); // the default 0xFF24A1DE

        m_screen->selectAccent(4);
        QCOMPARE(m_theme->accentColor(), QColor::fromRgba(0xFFF44336));
        QCOMPARE(m_screen->selectedAccentIndex(), 4);
        QCOMPARE(stored(StorageKeys::accentColor), QString::number(0xFFF44336u));

        m_screen->selectAccent(9); // no such circle
        QCOMPARE(m_screen->selectedAccentIndex(), 4);
    }

    // A stored colour that matches no circle exactly selects -1. The second row has circle four's
    // RGB with 0x80 instead of 0xFF in its alpha byte, so the match compares alpha too.
    void foreignAccentHasNoRing_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("another colour") << QString::number(0xFF123456u);
        QTest::newRow("red, half transparent") << QString::number(0x80F44336u);
    }
    void foreignAccentHasNoRing()
    {
        QFETCH(QString, stored);
        open({{StorageKeys::accentColor, stored}});
        QCOMPARE(m_screen->selectedAccentIndex(), -1);
    }

    // awaitTask runs each asynchronous pick to its end. A chosen path reaches the provider, the
    // storage and the screen, which shows it as a file URL; the Cyrillic file name covers
    // non-ASCII paths. A cancelled pick still asks the picker but keeps the earlier wallpaper,
    // while removeWallpaper drops the stored key altogether instead of storing an empty value.
    void wallpaperPickCancelDelete()
    {
        open();
        QVERIFY(!m_screen->hasWallpaper());

        QTemporaryDir folder;
        const QString sea = folder.filePath(u"море.png"_s);
        // A real 40 x 30 PNG, so the picked file is a readable picture.
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QVERIFY(picture.save(sea, "PNG"));

        m_picker->answers.enqueue(sea);
        awaitTask(m_screen->runPickWallpaper());
        QCOMPARE(m_picker->requests.first().purpose, u"wallpaper"_s);
        QVERIFY(m_screen->hasWallpaper());
        QCOMPARE(m_screen->wallpaperSource(), QUrl::fromLocalFile(sea));
        QCOMPARE(m_theme->wallpaperPath(), std::optional(sea));
        QCOMPARE(stored(StorageKeys::wallpaperPath), sea);

        m_picker->answers.enqueue(std::nullopt); // cancelled
        awaitTask(m_screen->runPickWallpaper());
        QCOMPARE(m_picker->requests.size(), 2);
        QCOMPARE(stored(StorageKeys::wallpaperPath), sea);

        m_screen->removeWallpaper();
        QVERIFY(!m_screen->hasWallpaper());
        QCOMPARE(m_theme->wallpaperPath(), std::nullopt);
        QVERIFY(!m_storage->values.contains(StorageKeys::wallpaperPath));
    }

    // A picked file that is no picture is kept as chosen, and its preview draws nothing.
    void wallpaperThatIsNoImage()
    {
        open();
        QTemporaryDir folder;
        QFile text(folder.filePath(u"notes.png"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // The content is text despite the .png name, so the empty preview source shows that the
        // file's content is what decides.
        text.write("no picture here");
        text.close();
        m_picker->answers.enqueue(text.fileName());
        awaitTask(m_screen->runPickWallpaper());
        QVERIFY(m_screen->hasWallpaper());
        QCOMPARE(m_screen->wallpaperSource(), QUrl());
    }
};

QTEST_MAIN(TstAppearanceSettings)
#include "tst_appearance_settings.moc"

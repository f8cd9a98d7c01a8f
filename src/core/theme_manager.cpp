/*
 * Holds the theme mode, accent colour and wallpaper path in memory, fills them from protected
 * storage at construction, and writes each change back in the background. Every setter updates its
 * field and emits changed before the write starts, so the interface never waits on storage;
 * failures to load or save only reach the log.
 */
#include "core/theme_manager.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "core/storage_keys.h"
#include "platform/protected_storage.h"

#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// Nobody waits for a settings write; a failure only reaches the diagnostics.
QCoro::Task<void> storeDetached(std::shared_ptr<ProtectedStorage> storage, QString key,
                                std::optional<QString> value)
{
    try {
        if (value)
            co_await storage->write(key, *value);
        else
            co_await storage->remove(key);
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Error saving theme settings: "_s + failureText(e);
    }
}

} // namespace

ThemeProvider::ThemeProvider(QObject *parent, std::shared_ptr<ProtectedStorage> storage)
    : QObject(parent), m_storage(std::move(storage))
{
    // The returned task is not awaited: the defaults stand until its reads finish and it emits
    // changed.
    loadSettings();
}

std::shared_ptr<ProtectedStorage> ThemeProvider::storage() const
{
    // Without an injected storage, the shared instance is fetched at each use.
    return m_storage ? m_storage : ProtectedStorage::instance();
}

QCoro::Task<void> ThemeProvider::loadSettings()
{
    QPointer<ThemeProvider> self(this);
    try {
        const std::shared_ptr<ProtectedStorage> store = storage();
        const std::optional<QString> mode = co_await store->read(StorageKeys::themeMode);
        const std::optional<QString> accent = co_await store->read(StorageKeys::accentColor);
        const std::optional<QString> wallpaper = co_await store->read(StorageKeys::wallpaperPath);
        // The provider may be destroyed during the three reads; the QPointer is null then, and no
        // member is touched.
        if (!self)
            co_return;
        // Any stored text other than "dark" means light.
        if (mode)
            m_themeMode = *mode == u"dark"_s ? ThemeMode::dark : ThemeMode::light;
        if (accent) {
            bool ok = false;
            const qint64 argb = accent->toLongLong(&ok, 10);
            // A text that is not a decimal number aborts the whole load: the mode is already set,
            // but the wallpaper is not and changed is never emitted.
            if (!ok)
                throw AppError(u"FormatException: "_s + *accent);
            // quint32 keeps the low 32 bits, so the stored unsigned value 4294901760 (0xFFFF0000)
            // reads back as opaque red.
            m_accentColor = QColor::fromRgba(QRgb(quint32(argb)));
        }
        // A missing wallpaper key clears any path held.
        m_wallpaperPath = wallpaper;
        emit changed();
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Error loading theme settings: "_s + failureText(e);
    }
}

void ThemeProvider::store(const QString &key, const std::optional<QString> &value)
{
    try {
        // The task is not awaited, so the setter returns at once; storeDetached logs failures that
        // occur inside it.
        storeDetached(storage(), key, value);
    } catch (const std::exception &e) {
        qInfo().noquote() << u"Error saving theme settings: "_s + failureText(e);
    }
}

void ThemeProvider::toggleTheme(bool isDark)
{
    m_themeMode = isDark ? ThemeMode::dark : ThemeMode::light;
    emit changed();
    store(StorageKeys::themeMode, isDark ? u"dark"_s : u"light"_s);
}

void ThemeProvider::updateAccentColor(const QColor &color)
{
    m_accentColor = color;
    emit changed();
    // rgba() is unsigned, so this writes the decimal form that loadSettings reads back.
    store(StorageKeys::accentColor, QString::number(color.rgba()));
}

void ThemeProvider::updateWallpaper(const std::optional<QString> &path)
{
    m_wallpaperPath = path;
    emit changed();
    // An empty optional removes the key instead of writing a value.
    store(StorageKeys::wallpaperPath, path);
}

void ThemeProvider::forgetWallpaper()
{
    // With no path held, nothing changes and no signal is sent; otherwise only the copy in memory
    // is cleared, and the stored path stays.
    if (!m_wallpaperPath)
        return;
    m_wallpaperPath.reset();
    emit changed();
}

QVariant ThemeProvider::wallpaperPathValue() const
{
    // An explicit null stands for no wallpaper, so it is not confused with an empty path string.
    return m_wallpaperPath ? QVariant(*m_wallpaperPath) : QVariant::fromValue(nullptr);
}

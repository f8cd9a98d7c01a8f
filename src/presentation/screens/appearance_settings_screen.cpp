/*
 * Exposes the shared ThemeProvider to the appearance settings screen: reads such as darkMode and
 * selectedAccentIndex are computed from the provider on demand, and the actions forward to it. The
 * provider's changed() signal is relayed as this object's changed(), so the view refreshes
 * whenever the theme moves, whoever changed it. Without a provider every read gives its default
 * and every action does nothing.
 */
#include "presentation/screens/appearance_settings_screen.h"

#include "platform/file_picker.h"
#include "presentation/widgets/local_image.h"

#include <QPointer>

using namespace Qt::StringLiterals;

const QList<QColor> &AppearanceSettingsScreenState::accentColors()
{
    // The order fixes the indexes that selectAccent() takes and selectedAccentIndex() returns.
    static const QList<QColor> colors{QColor::fromRgba(0xFF24A1DE), QColor::fromRgba(0xFF3E8E7E),
                                      QColor::fromRgba(0xFF8E3E7E), QColor::fromRgba(0xFFFF9800),
                                      QColor::fromRgba(0xFFF44336)};
    return colors;
}

AppearanceSettingsScreenState::AppearanceSettingsScreenState(QObject *parent) : QObject(parent) {}

void AppearanceSettingsScreenState::setThemeProvider(ThemeProvider *provider)
{
    // Setting the same provider again emits nothing.
    if (m_themeProvider == provider)
        return;
    // The old provider's connections to this object are cut so its changes no longer reach the
    // view.
    if (m_themeProvider)
        disconnect(m_themeProvider, nullptr, this, nullptr);
    m_themeProvider = provider;
    if (m_themeProvider)
        connect(m_themeProvider, &ThemeProvider::changed, this, &AppearanceSettingsScreenState::changed);
    emit changed();
}

bool AppearanceSettingsScreenState::darkMode() const
{
    return m_themeProvider && m_themeProvider->themeMode() == ThemeProvider::ThemeMode::dark;
}

int AppearanceSettingsScreenState::selectedAccentIndex() const
{
    if (!m_themeProvider)
        return -1;
    // An accent not in the list gives -1 from indexOf, the same as having no provider, so no
    // swatch shows as chosen.
    return int(accentColors().indexOf(m_themeProvider->accentColor()));
}

bool AppearanceSettingsScreenState::hasWallpaper() const
{
    return m_themeProvider && m_themeProvider->wallpaperPath().has_value();
}

QUrl AppearanceSettingsScreenState::wallpaperSource() const
{
    // The stored path is turned into a local image URL; no wallpaper gives an empty URL.
    return hasWallpaper() ? localImageUrl(*m_themeProvider->wallpaperPath()) : QUrl();
}

QVariantList AppearanceSettingsScreenState::accentColorValues() const
{
    QVariantList list;
    for (const QColor &color : accentColors())
        list.append(color);
    return list;
}

void AppearanceSettingsScreenState::setDarkMode(bool on)
{
    if (m_themeProvider)
        m_themeProvider->toggleTheme(on);
}

void AppearanceSettingsScreenState::selectAccent(int index)
{
    // An index outside the list is ignored.
    if (m_themeProvider && index >= 0 && index < accentColors().size())
        m_themeProvider->updateAccentColor(accentColors().at(index));
}

void AppearanceSettingsScreenState::pickWallpaper()
{
    runPickWallpaper();
}

QCoro::Task<void> AppearanceSettingsScreenState::runPickWallpaper()
{
    const QPointer<AppearanceSettingsScreenState> self(this);
    const std::optional<QString> path = co_await FilePicker::pickImage(u"wallpaper"_s);
    // The screen may be gone when the picker returns, and a cancelled pick leaves the wallpaper
    // unchanged.
    if (self && path && m_themeProvider)
        m_themeProvider->updateWallpaper(*path);
}

void AppearanceSettingsScreenState::removeWallpaper()
{
    // An empty optional is passed as the new wallpaper path.
    if (m_themeProvider)
        m_themeProvider->updateWallpaper(std::nullopt);
}

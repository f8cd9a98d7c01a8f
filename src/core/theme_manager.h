#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class ProtectedStorage;

// What the shell builds its look from. The colour scheme itself is the tonal scheme of the
// seed for that brightness (ThemeBridge).
struct ThemeData
{
    bool dark = false;
    QColor seedColor;

    bool operator==(const ThemeData &) const = default;
};

// Dark or light mode, accent colour and chat wallpaper, kept in protected storage. The stored
// settings arrive shortly after construction; the setters change at once and store in the
// background.
class ThemeProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ThemeMode themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)
    // null when there is no wallpaper
    Q_PROPERTY(QVariant wallpaperPath READ wallpaperPathValue NOTIFY changed)

public:
    enum class ThemeMode { system, light, dark };
    Q_ENUM(ThemeMode)

    static inline const QColor defaultAccentColor = QColor::fromRgba(0xFF24A1DE);

    // Without a storage the process-wide protected storage is used.
    explicit ThemeProvider(QObject *parent = nullptr, std::shared_ptr<ProtectedStorage> storage = {});

    ThemeMode themeMode() const { return m_themeMode; }
    // Only one theme is given to the shell: the system mode shows the light one.
    bool isDark() const { return m_themeMode == ThemeMode::dark; }
    ThemeData themeData() const { return {isDark(), m_accentColor}; }
    QColor accentColor() const { return m_accentColor; }
    const std::optional<QString> &wallpaperPath() const { return m_wallpaperPath; }

    void toggleTheme(bool isDark);
    void updateAccentColor(const QColor &color);
    // None removes the stored wallpaper.
    void updateWallpaper(const std::optional<QString> &path);
    // Shows no wallpaper any more and stores nothing: at sign-out the stored one goes with the rest.
    void forgetWallpaper();

signals:
    void changed();

private:
    QCoro::Task<void> loadSettings();
    std::shared_ptr<ProtectedStorage> storage() const;
    void store(const QString &key, const std::optional<QString> &value);
    QVariant wallpaperPathValue() const;

    std::shared_ptr<ProtectedStorage> m_storage;
    ThemeMode m_themeMode = ThemeMode::system;
    QColor m_accentColor = defaultAccentColor;
    std::optional<QString> m_wallpaperPath;
};

#pragma once

#include "core/theme_manager.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantList>

// Dark mode, accent colour and chat wallpaper. The screen holds nothing of its own: it shows
// what ThemeProvider holds, and every change goes there, is stored and re-themes at once.
class AppearanceSettingsScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ThemeProvider *themeProvider READ themeProvider WRITE setThemeProvider NOTIFY changed)
    // On only in dark mode: while the theme follows the system's, it shows off.
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY changed)
    Q_PROPERTY(QVariantList accentColors READ accentColorValues CONSTANT)
    // The circle of the current accent colour; -1 when it is none of them.
    Q_PROPERTY(int selectedAccentIndex READ selectedAccentIndex NOTIFY changed)
    Q_PROPERTY(bool hasWallpaper READ hasWallpaper NOTIFY changed)
    Q_PROPERTY(QUrl wallpaperSource READ wallpaperSource NOTIFY changed)

public:
    // The colours offered, in order.
    static const QList<QColor> &accentColors();

    explicit AppearanceSettingsScreenState(QObject *parent = nullptr);

    ThemeProvider *themeProvider() const { return m_themeProvider; }
    void setThemeProvider(ThemeProvider *provider);

    bool darkMode() const;
    int selectedAccentIndex() const;
    bool hasWallpaper() const;
    QUrl wallpaperSource() const;

    Q_INVOKABLE void setDarkMode(bool on);
    Q_INVOKABLE void selectAccent(int index);
    // One image from the picker becomes the wallpaper where it lies; cancelling changes nothing.
    Q_INVOKABLE void pickWallpaper();
    QCoro::Task<void> runPickWallpaper();
    // The preview's delete button: at once, without asking.
    Q_INVOKABLE void removeWallpaper();

signals:
    void changed();

private:
    QVariantList accentColorValues() const;

    QPointer<ThemeProvider> m_themeProvider;
};

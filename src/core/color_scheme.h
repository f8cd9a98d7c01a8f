#pragma once

#include <QColor>
#include <QString>

#include <array>

// A colour as hue and chroma of CAM16 under the default viewing conditions, and tone = CIE L*.
struct Hct
{
    double hue = 0.0;
    double chroma = 0.0;
    double tone = 0.0;

    static Hct fromColor(const QColor &color);
    // The colour of that hue and tone with the given chroma, or the most chroma sRGB can show.
    static QColor toColor(double hue, double chroma, double tone);
};

// All tones of one hue and chroma.
class TonalPalette
{
public:
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}

    QColor tone(double tone) const { return Hct::toColor(m_hue, m_chroma, tone); }
    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

private:
    double m_hue;
    double m_chroma;
};

enum class ColorRole {
    primary,
    onPrimary,
    primaryContainer,
    onPrimaryContainer,
    secondary,
    onSecondary,
    secondaryContainer,
    onSecondaryContainer,
    tertiary,
    onTertiary,
    tertiaryContainer,
    onTertiaryContainer,
    error,
    onError,
    errorContainer,
    onErrorContainer,
    background,
    onBackground,
    surface,
    onSurface,
    surfaceVariant,
    onSurfaceVariant,
    outline,
    outlineVariant,
    shadow,
    scrim,
    inverseSurface,
    inverseOnSurface,
    inversePrimary,
    surfaceTint,
};
inline constexpr int colorRoleCount = int(ColorRole::surfaceTint) + 1;

// Relative luminance of an opaque sRGB colour (0 black .. 1 white).
double relativeLuminance(const QColor &color);
// The contrast ratio of two opaque colours, 1 to 21: text wants 4.5, large text and symbols 3.
double contrastRatio(const QColor &a, const QColor &b);
// The colour of text and symbols on a surface of that colour: white where it reads well enough
// for text, else the darkest tone of the surface's own hue.
QColor readableOn(const QColor &surface);

// The tonal colour scheme generated from a seed colour for one brightness.
class ColorScheme
{
public:
    static ColorScheme fromSeed(const QColor &seed, bool dark);
    // What fromSeed answers, always worked out from the seed (it answers the default accent's
    // schemes from a table).
    static ColorScheme computeFromSeed(const QColor &seed, bool dark);

    QColor operator[](ColorRole role) const { return m_colors[std::size_t(role)]; }
    void set(ColorRole role, const QColor &color) { m_colors[std::size_t(role)] = color; }
    bool operator==(const ColorScheme &other) const = default;

    static QString roleName(ColorRole role);

private:
    std::array<QColor, colorRoleCount> m_colors;
};

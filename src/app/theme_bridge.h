/*
 * Declares the QML singleton Theme that views bind to. Seed colour and dark flag are writable
 * properties. Every scheme role is a read-only property read from the current blended ColorScheme,
 * and all colour properties share the colorsChanged notifier, so one emission refreshes every
 * binding. Setting seed or brightness restarts a blend from the colours on screen, and animating
 * follows the animation's running state. The app bar takes the seed itself rather than a scheme
 * role, with a foreground chosen for contrast.
 */
#pragma once

#include "core/color_scheme.h"

#include <QColor>
#include "presentation/qml_singleton.h"

#include <QObject>
#include <QQmlEngine>
#include <QVariantAnimation>

// The colours every view reads: the tonal scheme of the seed colour for the current brightness.
// A change of seed or brightness blends from the old colours to the new ones.
class ThemeBridge : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QColor seedColor READ seedColor WRITE setSeedColor NOTIFY seedColorChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
    Q_PROPERTY(int animationDuration READ animationDuration WRITE setAnimationDuration NOTIFY
                   animationDurationChanged)
    // The app bar shows the seed itself, with white text where white reads on it.
    Q_PROPERTY(QColor appBarBackground READ appBarBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor appBarForeground READ appBarForeground NOTIFY colorsChanged)
    Q_PROPERTY(int bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(int bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY colorsChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY colorsChanged)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY colorsChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY colorsChanged)

public:
    // Equals the seed that ColorScheme::fromSeed answers from its built-in table, so a start with
    // the default accent computes no scheme.
    static inline const QColor defaultSeed = QColor(0x24, 0xA1, 0xDE);

    // No default constructor: QML must take the instance from create().
    explicit ThemeBridge(QObject *parent);

    // The one instance of the process; QML gets the same object.
    static ThemeBridge *instance() { return processSingleton<ThemeBridge>(); }
    // The engine arguments go unused, because the object does not depend on which engine asks for
    // it.
    static ThemeBridge *create(QQmlEngine *, QJSEngine *) { return sharedWithQml<ThemeBridge>(); }

    QColor seedColor() const { return m_seedColor; }
    // The seed is converted to RGB before the comparison, so the same colour given in another
    // colour spec neither notifies nor restarts the blend.
    void setSeedColor(const QColor &seed);
    bool dark() const { return m_dark; }
    // An unchanged value is ignored. Otherwise the setter notifies and restarts the blend toward
    // the scheme for the new brightness.
    void setDark(bool dark);
    // True only while the animation runs. animatingChanged is tied to every state change of the
    // animation, so it also fires on stop.
    bool animating() const { return m_animation.state() == QAbstractAnimation::Running; }
    int animationDuration() const { return m_animationDuration; }
    // A new duration affects only later changes, because retarget reads it when a blend starts.
    // Zero or less makes changes instant.
    void setAnimationDuration(int ms);

    // Returns the colours on screen right now, mid-blend values included, not the target scheme.
    const ColorScheme &scheme() const { return m_current; }
    QColor appBarBackground() const { return m_appBar; }
    // Follows the blended m_appBar, so during a blend the text can switch between white and a dark
    // tone once the background crosses the 4.5 contrast threshold.
    QColor appBarForeground() const { return ::readableOn(m_appBar); }
    // Text and symbols on a surface of a fixed colour, not one of the scheme's.
    Q_INVOKABLE QColor readableOn(const QColor &surface) const { return ::readableOn(surface); }
    // Text sizes fixed for the process; being CONSTANT, QML reads them once.
    int bodyLarge() const { return 16; }
    int bodyMedium() const { return 14; }
    QColor primary() const { return m_current[ColorRole::primary]; }
    QColor onPrimary() const { return m_current[ColorRole::onPrimary]; }
    QColor primaryContainer() const { return m_current[ColorRole::primaryContainer]; }
    QColor onPrimaryContainer() const { return m_current[ColorRole::onPrimaryContainer]; }
    QColor secondary() const { return m_current[ColorRole::secondary]; }
    QColor onSecondary() const { return m_current[ColorRole::onSecondary]; }
    QColor secondaryContainer() const { return m_current[ColorRole::secondaryContainer]; }
    QColor onSecondaryContainer() const { return m_current[ColorRole::onSecondaryContainer]; }
    QColor tertiary() const { return m_current[ColorRole::tertiary]; }
    QColor onTertiary() const { return m_current[ColorRole::onTertiary]; }
    QColor tertiaryContainer() const { return m_current[ColorRole::tertiaryContainer]; }
    QColor onTertiaryContainer() const { return m_current[ColorRole::onTertiaryContainer]; }
    QColor error() const { return m_current[ColorRole::error]; }
    QColor onError() const { return m_current[ColorRole::onError]; }
    QColor errorContainer() const { return m_current[ColorRole::errorContainer]; }
    QColor onErrorContainer() const { return m_current[ColorRole::onErrorContainer]; }
    QColor background() const { return m_current[ColorRole::background]; }
    QColor onBackground() const { return m_current[ColorRole::onBackground]; }
    QColor surface() const { return m_current[ColorRole::surface]; }
    QColor onSurface() const { return m_current[ColorRole::onSurface]; }
    QColor surfaceVariant() const { return m_current[ColorRole::surfaceVariant]; }
    QColor onSurfaceVariant() const { return m_current[ColorRole::onSurfaceVariant]; }
    QColor outline() const { return m_current[ColorRole::outline]; }
    QColor outlineVariant() const { return m_current[ColorRole::outlineVariant]; }
    QColor shadow() const { return m_current[ColorRole::shadow]; }
    QColor scrim() const { return m_current[ColorRole::scrim]; }
    QColor inverseSurface() const { return m_current[ColorRole::inverseSurface]; }
    QColor inverseOnSurface() const { return m_current[ColorRole::inverseOnSurface]; }
    QColor inversePrimary() const { return m_current[ColorRole::inversePrimary]; }
    QColor surfaceTint() const { return m_current[ColorRole::surfaceTint]; }

signals:
    void seedColorChanged();
    void darkChanged();
    // Emitted on every animation step, or once for an instant change; every colour property uses
    // it as its notifier.
    void colorsChanged();
    void animatingChanged();
    void animationDurationChanged();

private:
    // Private, so a blend starts only from the seed and brightness setters.
    void retarget();
    void blend(double t);

    // Holds the seed as last set, always in RGB spec.
    QColor m_seedColor = defaultSeed;
    bool m_dark = false;
    // Milliseconds; the default gives a 300 ms blend.
    int m_animationDuration = 300;
    // m_from and m_appBarFrom hold what was shown when the latest blend began; m_to is the scheme
    // that blend ends on.
    ColorScheme m_from;
    ColorScheme m_to;
    ColorScheme m_current;
    QColor m_appBarFrom;
    // Kept apart from the scheme because it blends toward the seed itself.
    QColor m_appBar;
    // Runs from 0 to 1 over m_animationDuration on the eased curve set in the constructor, and
    // each of its values drives blend.
    QVariantAnimation m_animation;
};

/*
 * Keeps the live colour scheme in step with the seed and brightness. Each setter that changes a
 * value calls retarget. retarget records the colours on screen as the start, computes the target
 * scheme, and then either jumps to it or runs an eased animation from 0 to 1. Every animation
 * value goes to blend, which writes an interpolated colour for every role and for the app bar and
 * then emits colorsChanged once.
 */
#include "app/theme_bridge.h"

#include <QEasingCurve>
#include <QPointF>

namespace {

// Interpolates each channel, alpha included, in floating-point sRGB: t 0 gives a, t 1 gives b, and
// red 0.2 with 0.6 at t 0.5 gives 0.4.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace

ThemeBridge::ThemeBridge(QObject *parent) : QObject(parent)
{
    m_to = ColorScheme::fromSeed(m_seedColor, m_dark);
    // The bridge starts settled on its target, so nothing blends until the first change.
    m_current = m_to;
    m_appBar = m_seedColor;
    // Ease in and out as the cubic Bezier (0.42, 0) (0.58, 1).
    QEasingCurve easing(QEasingCurve::BezierSpline);
    easing.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    m_animation.setEasingCurve(easing);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { blend(v.toDouble()); });
    connect(&m_animation, &QAbstractAnimation::stateChanged, this, &ThemeBridge::animatingChanged);
}

void ThemeBridge::setSeedColor(const QColor &seed)
{
    const QColor opaque = seed.toRgb();
    if (opaque == m_seedColor)
        return;
    m_seedColor = opaque;
    emit seedColorChanged();
    retarget();
}

void ThemeBridge::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    retarget();
}

void ThemeBridge::setAnimationDuration(int ms)
{
    if (ms == m_animationDuration)
        return;
    m_animationDuration = ms;
    emit animationDurationChanged();
}

void ThemeBridge::retarget()
{
    m_animation.stop();
    // Starting from m_current rather than the old target lets a change made mid-animation continue
    // from the colours on screen, with no jump.
    m_from = m_current;
    m_appBarFrom = m_appBar;
    m_to = ColorScheme::fromSeed(m_seedColor, m_dark);
    if (m_animationDuration <= 0) {
        // A duration of zero or less applies the target at once and still emits colorsChanged.
        blend(1.0);
        return;
    }
    m_animation.setDuration(m_animationDuration);
    m_animation.start();
}

void ThemeBridge::blend(double t)
{
    for (int r = 0; r < colorRoleCount; ++r) {
        const auto role = ColorRole(r);
        // At t 1 the target is copied exactly rather than mixed, so the end state carries no
        // floating-point drift.
        m_current.set(role, t >= 1.0 ? m_to[role] : mix(m_from[role], m_to[role], t));
    }
    m_appBar = t >= 1.0 ? m_seedColor : mix(m_appBarFrom, m_seedColor, t);
    emit colorsChanged();
}

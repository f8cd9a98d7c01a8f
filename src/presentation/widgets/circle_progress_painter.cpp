/*
 * Draws a ring whose coloured arc follows the progress property, repainting only on real changes.
 * Each setter compares the new value with the stored one, stores it, emits its signal and calls
 * requestPaint(), which counts the request and schedules paint().
 */
#include "presentation/widgets/circle_progress_painter.h"

#include <QPainter>

CircleProgressPainter::CircleProgressPainter(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void CircleProgressPainter::setProgress(qreal progress)
{
    // Values outside the range are clamped first: setting 1.4 stores 1.0, and a later 2.0 then
    // counts as no change.
    progress = qBound(0.0, progress, 1.0);
    // Adding 1 to both sides keeps the comparison meaningful at 0, where qFuzzyCompare alone
    // fails.
    if (qFuzzyCompare(1.0 + m_progress, 1.0 + progress))
        return;
    m_progress = progress;
    emit progressChanged();
    requestPaint();
}

void CircleProgressPainter::setProgressColor(const QColor &color)
{
    if (m_progressColor == color)
        return;
    m_progressColor = color;
    emit colorsChanged();
    requestPaint();
}

void CircleProgressPainter::setTrackColor(const QColor &color)
{
    if (m_trackColor == color)
        return;
    m_trackColor = color;
    emit colorsChanged();
    requestPaint();
}

void CircleProgressPainter::setStrokeWidth(qreal width)
{
    if (qFuzzyCompare(m_strokeWidth, width))
        return;
    m_strokeWidth = width;
    emit strokeWidthChanged();
    requestPaint();
}

void CircleProgressPainter::requestPaint()
{
    ++m_updatesRequested;
    update();
}

void CircleProgressPainter::paint(QPainter *painter)
{
    // The radius comes from the width alone: width 40 with stroke 4 gives radius 16, a circle 32
    // across about the centre. A non-positive radius draws nothing.
    const qreal radius = width() / 2 - m_strokeWidth;
    if (radius <= 0)
        return;
    const QPointF centre(width() / 2, height() / 2);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(m_trackColor, m_strokeWidth));
    painter->drawEllipse(circle);
    if (m_progress <= 0)
        return;
    painter->setPen(QPen(m_progressColor, m_strokeWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, anticlockwise from 3 o'clock.
    painter->drawArc(circle, 90 * 16, -qRound(m_progress * 360 * 16));
}

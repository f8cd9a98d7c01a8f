#pragma once

#include <QColor>
#include <QQmlEngine>
#include <QQuickPaintedItem>

// A progress ring: the full circle in trackColor, then an arc in progressColor with round ends,
// from 12 o'clock clockwise over progress times the full turn. Centred, of radius half the width
// less the stroke. It repaints only when a property really changed.
class CircleProgressPainter : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor progressColor READ progressColor WRITE setProgressColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY colorsChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)

public:
    explicit CircleProgressPainter(QQuickItem *parent = nullptr);

    qreal progress() const { return m_progress; }
    // Kept within 0 to 1.
    void setProgress(qreal progress);
    QColor progressColor() const { return m_progressColor; }
    void setProgressColor(const QColor &color);
    QColor trackColor() const { return m_trackColor; }
    void setTrackColor(const QColor &color);
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);

    void paint(QPainter *painter) override;
    // How many repaints were asked for; tests check that an unchanged progress asks for none.
    int updatesRequested() const { return m_updatesRequested; }

signals:
    void progressChanged();
    void colorsChanged();
    void strokeWidthChanged();

private:
    void requestPaint();

    qreal m_progress = 0.0;
    QColor m_progressColor = Qt::white;
    QColor m_trackColor = QColor(255, 255, 255, 77);
    qreal m_strokeWidth = 4.0;
    int m_updatesRequested = 0;
};

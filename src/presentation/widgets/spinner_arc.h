#pragma once

#include <QColor>
#include <QQmlEngine>
#include <QQuickItem>

// The turning arc of a busy indicator at a moment of its animation: its head runs ahead and its
// tail catches up in each cycle while the whole arc turns on. Drawn as scene-graph geometry with
// round ends and soft edges, so that many indicators cost one batch and no painting: the arc of
// a ring of radius half the width less the stroke, the stroke centred on it.
class SpinnerArc : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int elapsed READ elapsed WRITE setElapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)

public:
    explicit SpinnerArc(QQuickItem *parent = nullptr);

    // Milliseconds into the animation.
    int elapsed() const { return m_elapsed; }
    void setElapsed(int elapsed);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);

    struct Span
    {
        qreal start = 0; // degrees clockwise from 12 o'clock, in [0, 360)
        qreal sweep = 0; // degrees, clockwise
    };
    // Where the arc lies at that moment.
    static Span spanAt(int elapsed);

signals:
    void elapsedChanged();
    void colorChanged();
    void strokeWidthChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    int m_elapsed = 0;
    QColor m_color = Qt::white;
    qreal m_strokeWidth = 4.0;
};

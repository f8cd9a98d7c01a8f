/*
 * Computes where a busy arc lies at a given millisecond and builds it as coloured triangles for
 * the scene graph. spanAt maps the time to a start angle and a sweep. updatePaintNode lays four
 * concentric vertex rings along the arc, with the middle two coloured and the outer two
 * transparent so that each edge fades, and closes both ends with half discs. Builder appends into
 * buffers allocated beforehand, and its final counts must match that allocation.
 */
#include "presentation/widgets/spinner_arc.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Half the width of the soft edge, in pixels: the coverage falls from full to none across it.
constexpr float fringe = 0.5f;
// Segments per half-disc cap; each cap adds one centre vertex and two rim vertices at each of
// capSteps + 1 angles.
constexpr int capSteps = 8;

double ease(double t)
{
    // Eases in and out over [0, 1]: 0.25 gives 0.125, 0.5 gives 0.5 and 0.75 gives 0.875, with
    // both ends fixed.
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

struct Builder
{
    QSGGeometry::ColoredPoint2D *vertices;
    quint16 *indices;
    int vertexCount = 0;
    int indexCount = 0;
    uchar r, g, b, a; // premultiplied

    quint16 add(float x, float y, bool solid)
    {
        // A vertex that is not solid gets all zeros, which is transparent in premultiplied form,
        // so the colour fades linearly across the fringe.
        vertices[vertexCount].set(x, y, solid ? r : 0, solid ? g : 0, solid ? b : 0, solid ? a : 0);
        return quint16(vertexCount++);
    }
    void triangle(quint16 p, quint16 q, quint16 s)
    {
        indices[indexCount++] = p;
        indices[indexCount++] = q;
        indices[indexCount++] = s;
    }
    void quad(quint16 p0, quint16 p1, quint16 q0, quint16 q1)
    {
        triangle(p0, p1, q0);
        triangle(p1, q1, q0);
    }
};

} // namespace

SpinnerArc::SpinnerArc(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

SpinnerArc::Span SpinnerArc::spanAt(int elapsed)
{
    // One cycle lasts 1333 ms. In its first half the head grows from 0.05 to 0.75 of a turn while
    // the tail stays put; in its second half the tail catches up by 0.7. At phase 0.25 the head is
    // 0.05 + 0.7 × ease(0.5) = 0.4 turns and the tail is 0, a sweep of 144°.
    const double cycle = elapsed / 1333.0;
    const double phase = cycle - std::floor(cycle);
    const double head = 0.05 + 0.7 * ease(std::min(1.0, 2 * phase));
    const double tail = 0.7 * ease(std::max(0.0, 2 * phase - 1));
    // The start turns once every 1568 ms, gains the 0.7 that the tail covered in each finished
    // cycle, and follows the tail within the cycle, so it stays continuous across a cycle's
    // boundary.
    const double turns = elapsed / 1568.0 + 0.7 * std::floor(cycle) + tail;
    return {std::fmod(turns * 360, 360), std::clamp(head - tail, 0.0, 1.0) * 360};
}

void SpinnerArc::setElapsed(int elapsed)
{
    if (m_elapsed == elapsed)
        return;
    m_elapsed = elapsed;
    emit elapsedChanged();
    update();
}

void SpinnerArc::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SpinnerArc::setStrokeWidth(qreal width)
{
    if (qFuzzyCompare(m_strokeWidth, width))
        return;
    m_strokeWidth = width;
    emit strokeWidthChanged();
    update();
}

void SpinnerArc::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *SpinnerArc::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    const Span span = spanAt(m_elapsed);
    const double radius = width() / 2 - m_strokeWidth;
    const float half = float(m_strokeWidth / 2);
    // Returns no node, and deletes the old one, when the ring has no room, the sweep is empty, the
    // stroke is thinner than the soft edge, or the colour is fully transparent.
    if (radius <= 0 || span.sweep <= 0 || half < fringe || m_color.alpha() == 0) {
        delete old;
        return nullptr;
    }
    auto *node = static_cast<QSGGeometryNode *>(old);
    if (!node) {
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }

    // About a pixel and a half of the outer edge per step.
    const double sweep = span.sweep * std::numbers::pi / 180;
    // A 90° sweep at radius 20 with stroke 4 has an outer edge of about 22 × 1.571 ≈ 34.6 px,
    // which gives 24 steps; the count stays between 2 and 512.
    const int steps = std::clamp(int(std::ceil(sweep * (radius + half) / 1.5)), 2, 512);
    // Each of the steps + 1 rings has four vertices, and each cap has a centre plus two rim
    // vertices per angle; the indices are three quads (18) per step and, per cap step, one
    // triangle and one quad (9).
    const int vertexCount = 4 * (steps + 1) + 2 * (1 + 2 * (capSteps + 1));
    const int indexCount = 18 * steps + 2 * 9 * capSteps;
    QSGGeometry *geometry = node->geometry();
    geometry->allocate(vertexCount, indexCount);

    const QColor c = m_color.toRgb();
    Builder out{geometry->vertexDataAsColoredPoint2D(),
                geometry->indexDataAsUShort(),
                0,
                0,
                uchar(c.red() * c.alpha() / 255),
                uchar(c.green() * c.alpha() / 255),
                uchar(c.blue() * c.alpha() / 255),
                uchar(c.alpha())};
    const float cx = float(width() / 2);
    const float cy = float(height() / 2);
    const double start = span.start * std::numbers::pi / 180;
    // Clockwise from 12 o'clock, y downwards: the radial direction at angle a is (sin a, -cos a).
    const float radii[4] = {float(radius) - half - fringe, float(radius) - half + fringe,
                            float(radius) + half - fringe, float(radius) + half + fringe};
    quint16 previous[4] = {};
    for (int i = 0; i <= steps; ++i) {
        const double angle = start + sweep * i / steps;
        const float ux = float(std::sin(angle));
        const float uy = float(-std::cos(angle));
        quint16 ring[4];
        for (int k = 0; k < 4; ++k)
            ring[k] = out.add(cx + ux * radii[k], cy + uy * radii[k], k == 1 || k == 2);
        if (i > 0) {
            for (int k = 0; k < 3; ++k)
                out.quad(previous[k], previous[k + 1], ring[k], ring[k + 1]);
        }
        std::copy(ring, ring + 4, previous);
    }
    // A half disc on each end, bulging along the arc's direction there, its rim meeting the edges.
    for (const auto &[angle, forward] : {std::pair{start, -1.0f}, std::pair{start + sweep, 1.0f}}) {
        const float ux = float(std::sin(angle));
        const float uy = float(-std::cos(angle));
        // The tangent is the radial direction turned a quarter turn and signed by forward, so the
        // start cap bulges backwards and the end cap forwards.
        const float tx = -uy * forward;
        const float ty = ux * forward;
        const float px = cx + ux * float(radius);
        const float py = cy + uy * float(radius);
        const quint16 centre = out.add(px, py, true);
        quint16 lastInner = 0;
        quint16 lastOuter = 0;
        for (int j = 0; j <= capSteps; ++j) {
            // psi runs from −90° to 90°, taking the rim from the inner side of the stroke through
            // the tangent to the outer side.
            const double psi = std::numbers::pi * (double(j) / capSteps - 0.5);
            const float dx = tx * float(std::cos(psi)) + ux * float(std::sin(psi));
            const float dy = ty * float(std::cos(psi)) + uy * float(std::sin(psi));
            const quint16 inner = out.add(px + dx * (half - fringe), py + dy * (half - fringe), true);
            const quint16 outer = out.add(px + dx * (half + fringe), py + dy * (half + fringe), false);
            if (j > 0) {
                out.triangle(centre, lastInner, inner);
                out.quad(lastInner, lastOuter, inner, outer);
            }
            lastInner = inner;
            lastOuter = outer;
        }
    }
    Q_ASSERT(out.vertexCount == vertexCount && out.indexCount == indexCount);
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

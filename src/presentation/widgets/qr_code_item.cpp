/*
 * Encodes a text with libqrencode and paints its modules, either into a new image or onto a Quick
 * item. encode hands each QRcode to a unique_ptr whose deleter calls QRcode_free. paintCode fills
 * the square white and passes the area inside the quiet zone to paintModules. The item encodes its
 * text again on every paint, so its setters only store the value, signal and ask for a repaint.
 */
#include "presentation/widgets/qr_code_item.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace {

struct QrCodeDeleter
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

// Modules at fractional positions, without smoothing, so that edges stay sharp at any size.
void paintModules(QPainter &painter, const QRcode &code, QRectF area)
{
    const int n = code.width;
    const qreal module = area.width() / n;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // The module table holds width × width bytes, row by row, and bit 0 of each byte marks
            // a dark module.
            if (code.data[y * n + x] & 1) {
                const QPointF topLeft(area.left() + x * module, area.top() + y * module);
                const QPointF bottomRight(area.left() + (x + 1) * module, area.top() + (y + 1) * module);
                painter.drawRect(QRectF(topLeft, bottomRight));
            }
        }
    }
}

std::unique_ptr<QRcode, QrCodeDeleter> encode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::unique_ptr<QRcode, QrCodeDeleter>(
        QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char *>(utf8.constData()), 0, QR_ECLEVEL_L));
}

void paintCode(QPainter &painter, const QRcode &code, qreal side, qreal quietZone)
{
    painter.fillRect(QRectF(0, 0, side, side), Qt::white);
    // With side 100 and quietZone 10 the modules fill 80 × 80; a quiet zone of half the side or
    // more leaves the square all white.
    const qreal inner = side - 2 * quietZone;
    if (inner > 0)
        paintModules(painter, code, QRectF(quietZone, quietZone, inner, inner));
}

} // namespace

QImage renderQrCode(const QString &text, int side, int quietZone)
{
    const auto code = encode(text);
    if (!code || side <= 0)
        return {};
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    paintCode(painter, *code, side, quietZone);
    return image;
}

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setFillColor(Qt::white);
}

void QrCodeItem::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
    update();
}

void QrCodeItem::setQuietZone(int pixels)
{
    if (m_quietZone == pixels)
        return;
    m_quietZone = pixels;
    emit quietZoneChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    const auto code = encode(m_text);
    if (!code)
        return;
    // The shorter side sets the square, so a wider or taller item shows its white fill colour
    // beyond it.
    paintCode(*painter, *code, qMin(width(), height()), m_quietZone);
}

#pragma once

#include <QImage>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QString>

// The QR code of a text (error correction L, the smallest version that holds it): square black
// modules on white, with a white quiet border of quietZone pixels, filling side × side pixels.
// A null image when the text cannot be encoded.
QImage renderQrCode(const QString &text, int side, int quietZone);

// Paints renderQrCode of its text at its own size.
class QrCodeItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int quietZone READ quietZone WRITE setQuietZone NOTIFY quietZoneChanged)

public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    int quietZone() const { return m_quietZone; }
    void setQuietZone(int pixels);

    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void quietZoneChanged();

private:
    QString m_text;
    int m_quietZone = 10;
};

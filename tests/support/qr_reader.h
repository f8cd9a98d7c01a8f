/*
 * Finds QR symbols in a QImage with zbar: the picture is turned to 8-bit gray, its rows packed
 * into one buffer, and only the QR symbology is scanned.
 */
#pragma once

#include <QByteArray>
#include <QImage>
#include <QStringList>

#include <zbar.h>

// Every QR symbol zbar finds in the picture. Tests that use it link zbar.
inline QStringList decodeQr(const QImage &picture)
{
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    // Rows are copied one at a time because a scan line may be padded past the width, while Y800
    // wants exactly width bytes per row.
    for (int y = 0; y < gray.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(gray.constScanLine(y)), gray.width());
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(unsigned(gray.width()), unsigned(gray.height()), "Y800", pixels.constData(),
                      static_cast<unsigned long>(pixels.size()));
    scanner.scan(image);
    QStringList found;
    for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol)
        found.append(QString::fromStdString(symbol->get_data()));
    return found;
}

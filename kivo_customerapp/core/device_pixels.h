#pragma once

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <optional>

// Edges on whole device pixels, at every display scale (100 %, 125 %, 150 %,
// 200 % ...). An edge between two device pixels is drawn blurred across both,
// and two neighbours rounded each their own way leave a seam or an overlap:
// the basket's bars, the QR modules and the slideshow's pictures all round
// the same way, to the nearest device pixel.

// The device pixel nearest to `logical`, at `ratio` device pixels to a
// logical one, counted in device pixels.
inline int nearestDevicePixel(qreal logical, qreal ratio = 1.0)
{
    return int(std::lround(logical * ratio));
}

// A logical size in whole device pixels.
inline QSize devicePixelSize(QSizeF logical, qreal ratio)
{
    return {nearestDevicePixel(logical.width(), ratio), nearestDevicePixel(logical.height(), ratio)};
}

// `logical` moved to the nearest device pixel, still in logical pixels.
inline qreal snapToDevicePixel(qreal logical, qreal ratio)
{
    return std::round(logical * ratio) / ratio;
}

// Whether `logical` lies on a device pixel's edge (up to rounding noise).
inline bool isOnDevicePixel(qreal logical, qreal ratio)
{
    const qreal device = logical * ratio;
    return std::abs(device - std::round(device)) < 1e-9;
}

// The painter's mapping from logical to device pixels, as long as it only
// moves and scales: rotated or sheared, no edge lines up with the pixel grid
// (the display never paints so).
inline std::optional<QTransform> deviceScaling(const QPainter &painter)
{
    const QTransform toDevice = painter.deviceTransform();
    if (toDevice.type() > QTransform::TxScale || !toDevice.isInvertible())
        return std::nullopt;
    return toDevice;
}

// `logical` with its edges moved to the nearest device pixel of the
// painter's device, at least one device pixel high: a thin bar then covers
// whole pixel rows at every scale. Unchanged where there is no pixel grid.
inline QRectF onDevicePixels(const QPainter &painter, const QRectF &logical)
{
    const std::optional<QTransform> toDevice = deviceScaling(painter);
    if (!toDevice)
        return logical;
    const QRectF device = toDevice->mapRect(logical);
    const qreal top = std::round(device.top());
    const qreal bottom = std::max(top + 1, std::round(device.bottom()));
    const QRectF snapped(QPointF(std::round(device.left()), top), QPointF(std::round(device.right()), bottom));
    return toDevice->inverted().mapRect(snapped);
}

// Fills `logical` on whole device pixels (see onDevicePixels()), without
// smoothing where there is a pixel grid: mapped back to logical pixels, the
// snapped edges are off by rounding errors (a device pixel is 2/3 of a
// logical one at 150 %), which a smoothing painter would draw as an edge row
// at 254/255 of the colour.
inline void fillOnDevicePixels(QPainter &painter, const QRectF &logical, const QColor &color)
{
    const bool smooth = painter.testRenderHint(QPainter::Antialiasing);
    if (deviceScaling(painter))
        painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(onDevicePixels(painter, logical), color);
    painter.setRenderHint(QPainter::Antialiasing, smooth);
}

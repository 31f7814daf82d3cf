#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <optional>

// Where the carousel's pictures land in a frame, and how one frame follows
// from the last on screen. Plain arithmetic over the placed pictures, so that
// each case can be checked without a window. The show is one page wide;
// position p puts page k's left edge at (k - p) page widths. Logical pixels
// map to device pixels at `ratio` (1, 1.25, 1.5, 2 ...).

// A page's picture as placed in one frame.
struct PlacedPicture
{
    qint64 page = 0;
    QImage image;
    QRectF target; // logical, already on whole device pixels
    bool scaled = false; // drawn smoothly scaled: decoded for an older, larger page
    bool pixelForPixel = false; // one picture pixel to one device pixel, at whole device pixels
    QRect devicePixels; // the target in device pixels, when pixelForPixel
};

// The pages in view at `position`: the one it stands on, or the two it lies
// between.
QList<qint64> pagesInView(qreal position);

// Where page `page`'s picture lands in the frame at `position` on pages of
// `pageSize` logical pixels: centred, on the nearest device pixel, and
// scaled down only if it was decoded for a larger page than this one.
PlacedPicture placePicture(qint64 page, const QImage &image, qreal position, QSizeF pageSize, qreal ratio);

// The whole logical pixels a picture covers with its own opaque pixels, which
// the page colour under it need not fill; empty where the colour shows
// through. Only exact when the show itself lies on whole device pixels.
QRect opaqueCover(const PlacedPicture &placed);

// Frame `to` on a show of `area` device pixels is frame `from` moved
// sideways by a whole number of logical pixels that is also a whole number of
// device pixels: that number, negative to the left. Then the pixels on screen
// can be moved along and only the strip coming into view needs painting, and
// the result is exactly what painting the whole of `to` gives. None where
// that does not hold.
std::optional<int> scrollDistance(const QList<PlacedPicture> &from, const QList<PlacedPicture> &to, QSize area,
                                  qreal ratio);

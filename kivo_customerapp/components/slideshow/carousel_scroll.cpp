#include "kivo_customerapp/components/slideshow/carousel_scroll.h"

#include "kivo_customerapp/core/device_pixels.h"

#include <QPoint>
#include <QPointF>

#include <algorithm>
#include <cmath>

namespace {

bool isWhole(qreal value)
{
    return std::abs(value - std::round(value)) < 1e-9;
}

QList<PlacedPicture>::const_iterator findPage(const QList<PlacedPicture> &frame, qint64 page)
{
    return std::find_if(frame.cbegin(), frame.cend(), [page](const PlacedPicture &one) { return one.page == page; });
}

} // namespace

QList<qint64> pagesInView(qreal position)
{
    const qreal first = std::floor(position);
    if (first == position)
        return {qint64(first)};
    return {qint64(first), qint64(first) + 1};
}

PlacedPicture placePicture(qint64 page, const QImage &image, qreal position, QSizeF pageSize, qreal ratio)
{
    QSizeF picture = image.deviceIndependentSize();
    // Only a picture decoded for an older, larger page needs scaling here.
    constexpr qreal slack = 0.01; // rounding of the decoded size
    const bool scaled = picture.width() > pageSize.width() + slack || picture.height() > pageSize.height() + slack;
    if (scaled)
        picture.scale(pageSize, Qt::KeepAspectRatio);
    const qreal pageLeft = (qreal(page) - position) * pageSize.width();
    const QPointF topLeft(snapToDevicePixel(pageLeft + (pageSize.width() - picture.width()) / 2, ratio),
                          snapToDevicePixel((pageSize.height() - picture.height()) / 2, ratio));
    PlacedPicture placed;
    placed.page = page;
    placed.image = image;
    placed.target = QRectF(topLeft, picture);
    placed.scaled = scaled;
    placed.pixelForPixel = !scaled && image.devicePixelRatio() == ratio;
    if (placed.pixelForPixel)
        placed.devicePixels =
            QRect(QPoint(nearestDevicePixel(topLeft.x(), ratio), nearestDevicePixel(topLeft.y(), ratio)), image.size());
    return placed;
}

QRect opaqueCover(const PlacedPicture &placed)
{
    if (!placed.pixelForPixel || placed.image.hasAlphaChannel())
        return {};
    // The whole logical pixels inside the picture; a picture between logical
    // pixels leaves its edge pixels to the fill.
    const QRectF &target = placed.target;
    return QRect(QPoint(int(std::ceil(target.left())), int(std::ceil(target.top()))),
                 QPoint(int(std::floor(target.right())) - 1, int(std::floor(target.bottom())) - 1));
}

std::optional<int> scrollDistance(const QList<PlacedPicture> &from, const QList<PlacedPicture> &to, QSize area,
                                  qreal ratio)
{
    // A picture in both frames tells the distance; all of them must agree.
    std::optional<int> shift;
    for (const PlacedPicture &before : from) {
        if (!before.pixelForPixel)
            return std::nullopt;
        const auto after = findPage(to, before.page);
        if (after == to.cend())
            continue;
        if (!after->pixelForPixel || after->image.cacheKey() != before.image.cacheKey()
            || after->devicePixels.size() != before.devicePixels.size()
            || after->devicePixels.y() != before.devicePixels.y())
            return std::nullopt;
        const int distance = after->devicePixels.x() - before.devicePixels.x();
        if (shift && *shift != distance)
            return std::nullopt;
        shift = distance;
    }
    if (!shift) {
        // Empty pages moving over empty pages change nothing on screen.
        if (from.isEmpty() && to.isEmpty())
            return 0;
        return std::nullopt;
    }
    // A picture leaving the view must not be copied into it, and one coming
    // into view must lie wholly in the strip that is painted afresh.
    const QRect whole(QPoint(), area);
    const QRect kept = whole & whole.translated(*shift, 0);
    for (const PlacedPicture &before : from) {
        if (findPage(to, before.page) == to.cend() && before.devicePixels.translated(*shift, 0).intersects(kept))
            return std::nullopt;
    }
    for (const PlacedPicture &after : to) {
        if (!after.pixelForPixel)
            return std::nullopt;
        if (findPage(from, after.page) == from.cend() && after.devicePixels.intersects(kept))
            return std::nullopt;
    }
    // The window system copies whole logical pixels.
    const qreal logical = *shift / ratio;
    if (!isWhole(logical))
        return std::nullopt;
    return int(std::lround(logical));
}

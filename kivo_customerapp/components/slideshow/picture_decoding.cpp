#include "kivo_customerapp/components/slideshow/picture_decoding.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QString tooLarge(const QSize &size)
{
    return u"too large (%1x%2)"_s.arg(size.width()).arg(size.height());
}

// The pixels of a picture of `picture` pixels, and the device pixel ratio to
// paint them with, on a page of `bounds` device pixels: scaled down to fit
// with its proportions kept, never enlarged beyond one picture pixel per
// logical pixel.
struct PictureFit
{
    QSize pixels;
    qreal devicePixelRatio = 1.0;
};

PictureFit fitPicture(const QSize &picture, const QSize &bounds, qreal devicePixelRatio)
{
    const qreal logicalScale = std::min({1.0,
                                         bounds.width() / devicePixelRatio / picture.width(),
                                         bounds.height() / devicePixelRatio / picture.height()});
    const qreal deviceScale = logicalScale * devicePixelRatio;
    if (deviceScale >= 1.0) // the screen has pixels to spare: keep every picture pixel
        return {picture, 1.0 / logicalScale};
    const QSize pixels(std::max(1, int(std::lround(picture.width() * deviceScale))),
                       std::max(1, int(std::lround(picture.height() * deviceScale))));
    return {pixels, devicePixelRatio};
}

} // namespace

DecodedPicture decodePicture(const QByteArray &bytes, const QSize &bounds, qreal devicePixelRatio)
{
    QBuffer buffer;
    buffer.setData(bytes); // shared, not copied
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(int(maxDecodedPictureBytes / (1024 * 1024)));

    // Refuse oversized pictures from their header, before any pixel is allocated.
    const QSize stored = reader.size();
    if (stored.isValid()) {
        if (stored.width() > maxPictureSide || stored.height() > maxPictureSide
            || qint64(stored.width()) * stored.height() * 4 > maxDecodedPictureBytes) {
            return {{}, tooLarge(stored)};
        }
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize shown = turned ? stored.transposed() : stored;
        const PictureFit fit = fitPicture(shown, bounds, devicePixelRatio);
        // Decoders that can scale while reading (JPEG) save most of the memory.
        if (fit.pixels != shown && reader.supportsOption(QImageIOHandler::ScaledSize))
            reader.setScaledSize(turned ? fit.pixels.transposed() : fit.pixels);
    }

    QImage image = reader.read();
    if (image.isNull())
        return {{}, reader.errorString()};
    if (image.width() > maxPictureSide || image.height() > maxPictureSide)
        return {{}, tooLarge(image.size())};

    // The reader may have scaled roughly or not at all; finish smoothly.
    image.setDevicePixelRatio(1.0);
    const PictureFit fit = fitPicture(image.size(), bounds, devicePixelRatio);
    if (image.size() != fit.pixels)
        image = image.scaled(fit.pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Formats the raster engine blits without conversion.
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    image.setDevicePixelRatio(fit.devicePixelRatio);
    return {image, {}};
}

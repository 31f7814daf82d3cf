#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Store pictures made ready to paint: the bytes of a file in, the picture at
// the size a page shows it out, or why there is none. Nothing else is read or
// kept, so it runs on a worker thread.

// Larger pictures are refused from their header, before any pixel is allocated.
inline constexpr int maxPictureSide = 8192;                           // px on either side
inline constexpr qint64 maxDecodedPictureBytes = 128LL * 1024 * 1024; // 32-bit pixels

struct DecodedPicture
{
    QImage image;  // fitted to the page, in a format the raster engine blits as is
    QString error; // why there is no image
};

// The picture in `bytes` (turned as its file says) fitted to a page of
// `bounds` device pixels at `devicePixelRatio`.
DecodedPicture decodePicture(const QByteArray &bytes, const QSize &bounds, qreal devicePixelRatio);

/*
 * Loads pictures by address, decodes them to the size a page needs and keeps both the downloaded
 * bytes and the decoded images. load() takes the shortest way it can: a decoded hit is just
 * announced, kept bytes go straight to _decode(), and otherwise the size is parked in m_waiting
 * until the one fetch for that address ends. Decoding runs on a pool thread over its own
 * arguments, and a watcher brings the result back to the cache's thread, so the lists and byte
 * totals need no lock.
 */
#include "kivo_customerapp/components/image_cache.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcImageCache, "ImageCache")

constexpr const char *tooLargeProperty = "kivoTooLarge";

struct Decoded
{
    QImage image;
    QString error; // why there is no image
};

// The picture's pixels and device pixel ratio for a page of `bounds` device
// pixels: scaled down to fit with its proportions kept, never enlarged beyond
// one picture pixel per logical pixel.
struct Fit
{
    QSize pixels;
    qreal devicePixelRatio = 1.0;
};

Fit fitPicture(const QSize &picture, const QSize &bounds, qreal devicePixelRatio)
{
    // A 4000 x 2000 picture for 1920 x 1080 at ratio 1 gives min(1, 0.48, 0.54) = 0.48, so 1920 x
    // 960 pixels.
    const qreal logicalScale = std::min({1.0,
                                         bounds.width() / devicePixelRatio / picture.width(),
                                         bounds.height() / devicePixelRatio / picture.height()});
    const qreal deviceScale = logicalScale * devicePixelRatio;
    // At ratio 2 a 1200 x 600 picture in 1920 x 1080 has logical scale 0.8 and device scale 1.6:
    // it keeps its 1200 pixels and gets ratio 1.25, which makes it 960 logical pixels wide.
    if (deviceScale >= 1.0) // the screen has pixels to spare: keep every picture pixel
        return {picture, 1.0 / logicalScale};
    // At least one pixel per side, so that a very narrow strip does not round to an empty size.
    const QSize pixels(std::max(1, int(std::lround(picture.width() * deviceScale))),
                       std::max(1, int(std::lround(picture.height() * deviceScale))));
    return {pixels, devicePixelRatio};
}

// Runs on a worker thread.
Decoded decodePicture(QByteArray bytes, QSize bounds, qreal devicePixelRatio)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The limit is counted in megabytes, here 128, and is static in Qt: it holds for every
    // QImageReader of the process.
    reader.setAllocationLimit(int(ImageCache::maxDecodedBytes / (1024 * 1024)));

    // Refuse oversized pictures from their header, before any pixel is allocated.
    QSize stored = reader.size();
    // Some formats cannot tell their size before reading; they skip this block and meet the side
    // check after read().
    if (stored.isValid()) {
        if (stored.width() > ImageCache::maxSide || stored.height() > ImageCache::maxSide
            || qint64(stored.width()) * stored.height() * 4 > ImageCache::maxDecodedBytes) {
            return {{}, u"too large (%1x%2)"_s.arg(stored.width()).arg(stored.height())};
        }
        // size() and setScaledSize() speak of the picture as stored, before its orientation is
        // applied. A photo stored as 4000 x 3000 with a quarter turn is fitted as 3000 x 4000, and
        // the result is turned back for the decoder. The flag is also set for 270 degrees.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize shown = turned ? stored.transposed() : stored;
        const Fit fit = fitPicture(shown, bounds, devicePixelRatio);
        // Decoders that can scale while reading (JPEG) save most of the memory.
        if (fit.pixels != shown && reader.supportsOption(QImageIOHandler::ScaledSize))
            reader.setScaledSize(turned ? fit.pixels.transposed() : fit.pixels);
    }

    QImage image = reader.read();
    if (image.isNull())
        return {{}, reader.errorString()};
    if (image.width() > ImageCache::maxSide || image.height() > ImageCache::maxSide)
        return {{}, u"too large (%1x%2)"_s.arg(image.width()).arg(image.height())};

    // The reader may have scaled roughly or not at all; finish smoothly.
    image.setDevicePixelRatio(1.0);
    // Fitting again is harmless after a scaled read: 1920 x 960 pixels for a 1920 x 1080 page at
    // ratio 2 give a device scale of 1, so the size stays and the ratio comes out as 2.
    const Fit fit = fitPicture(image.size(), bounds, devicePixelRatio);
    if (image.size() != fit.pixels)
        image = image.scaled(fit.pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Formats the raster engine blits without conversion.
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    image.setDevicePixelRatio(fit.devicePixelRatio);
    return {image, {}};
}

} // namespace

ImageCache::ImageCache(QObject *parent)
    : ImageCache(Limits{}, parent)
{
}

ImageCache::ImageCache(const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_network(new QNetworkAccessManager(this))
{
    // Follow redirects, but never from https down to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ImageCache::~ImageCache()
{
    // Pending replies are children of the network manager; their handlers die with us.
    for (QNetworkReply *reply : std::as_const(m_replies))
        reply->disconnect(this);
}

bool ImageCache::isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http"_s || scheme == u"https"_s);
}

QImage ImageCache::cachedImage(const QString &url, const QSize &bounds, qreal devicePixelRatio)
{
    const auto it = std::find_if(m_decoded.begin(), m_decoded.end(), [&](const DecodedEntry &entry) {
        return entry.url == url && entry.bounds == bounds
            && qFuzzyCompare(entry.devicePixelRatio, devicePixelRatio);
    });
    if (it == m_decoded.end())
        return {};
    // splice() relinks the node without copying it, and the front of the list stays the next one
    // to evict.
    m_decoded.splice(m_decoded.end(), m_decoded, it); // most recently used
    return m_decoded.back().image;
}

void ImageCache::load(const QString &url, const QSize &bounds, qreal devicePixelRatio)
{
    // An empty size leaves nothing to fit into; the call ends here without either signal.
    if (bounds.isEmpty())
        return;
    if (!isFetchable(QUrl(url, QUrl::StrictMode))) {
        qCWarning(lcImageCache).noquote() << u"load(): Refused address, only http and https are fetched: "_s + url;
        // Queued, so that load() has returned before the signal arrives, as with a real fetch.
        QMetaObject::invokeMethod(this, [this, url] { Q_EMIT imageFailed(url); }, Qt::QueuedConnection);
        return;
    }
    if (!cachedImage(url, bounds, devicePixelRatio).isNull()) {
        QMetaObject::invokeMethod(this, [this, url] { Q_EMIT imageReady(url); }, Qt::QueuedConnection);
        return;
    }

    const Wanted wanted{bounds, devicePixelRatio};
    // The decode under way announces the same address when it ends, which serves this request as
    // well.
    if (m_decoding.contains(std::pair(url, wanted)))
        return;
    const auto encoded = std::find_if(m_encoded.begin(), m_encoded.end(),
                                      [&](const EncodedEntry &entry) { return entry.url == url; });
    if (encoded != m_encoded.end()) {
        m_encoded.splice(m_encoded.end(), m_encoded, encoded);
        _decode(url, m_encoded.back().bytes, wanted);
        return;
    }

    // Noted before the fetch starts, and also while one is running: two sizes of one address cost
    // one download and two decodes.
    QList<Wanted> &waiting = m_waiting[url];
    if (!waiting.contains(wanted))
        waiting.append(wanted);
    if (!m_replies.contains(url))
        _fetch(url);
}

void ImageCache::_fetch(const QString &url)
{
    QNetworkRequest request{QUrl(url, QUrl::StrictMode)};
    request.setTransferTimeout(); // a stalled server must not hold the page forever
    QNetworkReply *reply = m_network->get(request);
    m_replies.insert(url, reply);

    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply, url](qint64 received, qint64 total) {
        // The total is -1 while the server has not told it, so the received count is checked as
        // well; a known total stops the download early.
        if (received <= m_limits.downloadBytes && total <= m_limits.downloadBytes)
            return;
        qCWarning(lcImageCache).noquote()
            << u"_fetch(): Refused picture, larger than %1 bytes: "_s.arg(m_limits.downloadBytes) + url;
        // Set before abort(), which emits finished() at once and so runs _onReplyFinished() from
        // within this handler.
        reply->setProperty(tooLargeProperty, true);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { _onReplyFinished(reply, url); });
}

void ImageCache::_onReplyFinished(QNetworkReply *reply, const QString &url)
{
    // Deleted later because this runs inside the reply's own signal.
    reply->deleteLater();
    m_replies.remove(url);
    // Both records are cleared before any signal goes out, so a slot that calls load() again
    // starts a new fetch instead of joining the ended one.
    const QList<Wanted> waiting = m_waiting.take(url);

    if (reply->error() != QNetworkReply::NoError) {
        if (!reply->property(tooLargeProperty).toBool())
            qCWarning(lcImageCache).noquote()
                << u"_onReplyFinished(): Failed to load %1: %2"_s.arg(url, reply->errorString());
        _fail(url);
        return;
    }
    const QByteArray bytes = reply->readAll();
    for (const Wanted &wanted : waiting)
        _decode(url, bytes, wanted);
}

void ImageCache::_decode(const QString &url, const QByteArray &bytes, const Wanted &wanted)
{
    const auto key = std::pair(url, wanted);
    m_decoding.append(key);
    auto *watcher = new QFutureWatcher<Decoded>(this);
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, key, bytes] {
        // The lambda and its captures, among them the address used below, hang on the watcher's
        // connection, so the watcher must outlive this call.
        watcher->deleteLater();
        m_decoding.removeOne(key);
        const Decoded decoded = watcher->result();
        const QString &url = key.first;
        if (decoded.image.isNull()) {
            qCWarning(lcImageCache).noquote()
                << u"_decode(): Refused picture %1: %2"_s.arg(url, decoded.error);
            _fail(url);
            return;
        }
        // Bytes are kept only once they have decoded, so a broken picture is not served from the
        // store again. Both stores are filled before the signal, so a slot finds the image with
        // cachedImage().
        _keepEncoded(url, bytes);
        _keepDecoded(url, key.second, decoded.image);
        Q_EMIT imageReady(url);
    });
    // The future is set after connecting, so that even a very quick decode cannot finish
    // unnoticed.
    watcher->setFuture(QtConcurrent::run(decodePicture, bytes, wanted.bounds, wanted.devicePixelRatio));
}

void ImageCache::_keepEncoded(const QString &url, const QByteArray &bytes)
{
    const auto old = std::find_if(m_encoded.begin(), m_encoded.end(),
                                  [&](const EncodedEntry &entry) { return entry.url == url; });
    // An entry for the same address is replaced, and its size taken off first, or the total would
    // count it twice.
    if (old != m_encoded.end()) {
        m_encodedBytes -= old->bytes.size();
        m_encoded.erase(old);
    }
    m_encoded.push_back({url, bytes});
    m_encodedBytes += bytes.size();
    // The newest entry stays even alone over the bound: it is about to be shown.
    while (m_encodedBytes > m_limits.encodedBytes && m_encoded.size() > 1) {
        m_encodedBytes -= m_encoded.front().bytes.size();
        m_encoded.pop_front();
    }
}

void ImageCache::_keepDecoded(const QString &url, const Wanted &wanted, const QImage &image)
{
    const auto old = std::find_if(m_decoded.begin(), m_decoded.end(), [&](const DecodedEntry &entry) {
        return entry.url == url && entry.bounds == wanted.bounds
            && qFuzzyCompare(entry.devicePixelRatio, wanted.devicePixelRatio);
    });
    if (old != m_decoded.end()) {
        m_decodedBytes -= old->image.sizeInBytes();
        m_decoded.erase(old);
    }
    m_decoded.push_back({url, wanted.bounds, wanted.devicePixelRatio, image});
    m_decodedBytes += image.sizeInBytes();
    // A 1920 x 1080 picture takes 8,294,400 bytes, so two fit the default 16 MiB and a third
    // pushes out the least recently used. The newest stays even if it is over the bound alone.
    while (m_decodedBytes > m_limits.decodedBytes && m_decoded.size() > 1) {
        m_decodedBytes -= m_decoded.front().image.sizeInBytes();
        m_decoded.pop_front();
    }
}

void ImageCache::_fail(const QString &url)
{
    Q_EMIT imageFailed(url);
}

#include "kivo_customerapp/components/slideshow/image_cache.h"

#include "kivo_customerapp/components/slideshow/picture_decoding.h"
#include "kivo_customerapp/components/slideshow/picture_disk_cache.h"
#include "kivo_customerapp/components/slideshow/picture_relay.h"
#include "kivo_customerapp/components/slideshow/slideshow_logging.h"
#include "kivo_customerapp/core/log_text.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The reply's own buffer: the network is read in steps of this size.
constexpr qint64 readChunk = 256 * 1024;

// Downloads are counted per scheme, host and port, as connections are.
QString hostOf(const QUrl &url)
{
    return url.scheme() + u"://"_s + url.host() + u':'
        + QString::number(url.port(url.scheme() == u"https"_s ? 443 : 80));
}

QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

struct Decoded
{
    QList<QImage> images; // one for each size asked for, or none
    QString error;        // why there are none
};

// Runs on a worker thread: the picture at each of `sizes` (bounds, device pixel ratio).
Decoded decodePictures(const QByteArray &bytes, const QList<std::pair<QSize, qreal>> &sizes)
{
    Decoded decoded;
    for (const auto &[bounds, ratio] : sizes) {
        DecodedPicture one = decodePicture(bytes, bounds, ratio);
        if (one.image.isNull())
            return {{}, one.error};
        decoded.images.append(one.image);
    }
    return decoded;
}

// The pieces as one, each given up as soon as it is copied, so that the
// bytes are held about once.
QByteArray joined(QList<QByteArray> &chunks, qint64 size)
{
    if (chunks.size() == 1)
        return std::exchange(chunks.first(), {});
    QByteArray bytes;
    bytes.reserve(size);
    for (QByteArray &chunk : chunks)
        bytes.append(std::exchange(chunk, {}));
    chunks.clear();
    return bytes;
}

// The network or the server is down or too slow, as opposed to a picture
// that is missing or refused.
bool isUnreachable(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::BackgroundRequestNotAllowedError)
        || error == QNetworkReply::UnknownNetworkError
        || (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Plain http through the relay, which bounds the answers' headers; https
// directly, where the network layer's reads end by themselves.
class RelayedHttp : public QNetworkProxyFactory
{
public:
    explicit RelayedHttp(const QNetworkProxy &relay)
        : m_relay(relay)
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (query.queryType() == QNetworkProxyQuery::UrlRequest && query.url().scheme() == u"http"_s)
            return {m_relay};
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }

private:
    QNetworkProxy m_relay;
};

// Why a download failed, in words: what went wrong on the way to the server
// as the relay says it, an error answer of the server by its status and
// reason, else the network's text.
QString failureOf(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 400)
        return reply.errorString();
    const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (reply.hasRawHeader("Proxy-Status"))
        return reason;
    return QString::number(status) + u' ' + reason;
}

} // namespace

ImageCache::ImageCache(QObject *parent)
    : ImageCache(defaultDiskFolder(), Limits{}, parent)
{
}

ImageCache::ImageCache(const QString &diskFolder, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_network(new QNetworkAccessManager(this))
    , m_diskFolder(diskFolder)
{
    // Follow redirects, but never from https down to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    PictureRelay::Limits relayLimits;
    relayLimits.headerDeadline = m_limits.headerDeadline;
    m_relay = std::make_unique<PictureRelay>(relayLimits);
    if (m_relay->isListening()) {
        m_network->setProxyFactory(new RelayedHttp(m_relay->proxy())); // owned by the manager
    } else {
        qCWarning(lcImageCache).noquote()
            << u"ImageCache(): Cannot start the relay for http pictures, fetching them directly: "_s
                + logText(m_relay->errorString());
        m_relay.reset();
    }
}

ImageCache::~ImageCache()
{
    // Pending replies are children of the network manager; their handlers die with us.
    for (const Download &download : std::as_const(m_downloads)) {
        if (download.reply)
            download.reply->disconnect(this);
    }
    // The manager's thread ends before the relay's connections do.
    delete m_network;
    m_disk = nullptr;
}

QString ImageCache::defaultDiskFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return cache.isEmpty() ? QString() : cache + u"/pictures"_s;
}

bool ImageCache::isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http"_s || scheme == u"https"_s);
}

QImage ImageCache::cachedImage(const QString &url, const QSize &bounds, qreal devicePixelRatio)
{
    const auto found = m_decodedAt.constFind({url, {bounds, devicePixelRatio}});
    if (found == m_decodedAt.cend())
        return {};
    m_decoded.splice(m_decoded.end(), m_decoded, *found); // most recently used; the iterator stays valid
    return m_decoded.back().image;
}

void ImageCache::load(const QString &url, const QSize &bounds, qreal devicePixelRatio)
{
    if (bounds.isEmpty())
        return;
    if (!isFetchable(QUrl(url, QUrl::StrictMode))) {
        qCWarning(lcImageCache).noquote()
            << u"load(): Refused address, only http and https are fetched: "_s + logText(url);
        QMetaObject::invokeMethod(this, [this, url] { Q_EMIT imageFailed(url); }, Qt::QueuedConnection);
        return;
    }
    if (!cachedImage(url, bounds, devicePixelRatio).isNull()) {
        QMetaObject::invokeMethod(this, [this, url] { Q_EMIT imageReady(url); }, Qt::QueuedConnection);
        return;
    }

    const Wanted wanted{bounds, devicePixelRatio};
    if (m_decoding.contains(std::pair(url, wanted)))
        return;
    QList<Wanted> &waiting = m_waiting[url];
    if (!waiting.contains(wanted))
        waiting.append(wanted);
    if (!m_downloads.contains(url))
        _fetch(url, Source::preferNetwork);
}

void ImageCache::cancel(const QString &url, const QSize &bounds, qreal devicePixelRatio)
{
    const auto waiting = m_waiting.find(url);
    if (waiting == m_waiting.end())
        return;
    waiting->removeAll(Wanted{bounds, devicePixelRatio});
    if (!waiting->isEmpty())
        return;
    m_waiting.erase(waiting);
    if (m_queue.removeOne(url)) {
        m_downloads.remove(url);
        return;
    }
    // One under way gives its place to a picture waiting for it, else runs on.
    if (m_downloads.contains(url))
        _startDownloads();
}

int ImageCache::requestsInFlight() const
{
    return int(m_downloads.size() - m_queue.size());
}

void ImageCache::_fetch(const QString &url, Source source)
{
    Download download;
    download.host = hostOf(QUrl(url, QUrl::StrictMode));
    download.source = source;
    m_downloads.insert(url, download);
    m_queue.append(url);
    _startDownloads();
}

void ImageCache::_startDownloads()
{
    const int perHost = std::max(1, m_limits.downloadsPerHost);
    const int inAll = std::max(1, m_limits.downloadsInFlight);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        const QString url = *it;
        const Download &download = m_downloads[url];
        // The copy on disk needs no place at the host. (Ending another
        // download may move this one in the table.)
        const QString host = download.source == Source::diskOnly ? QString() : download.host;
        if ((!host.isEmpty() && _runningAt(host) >= perHost && !_endUnwanted(host))
            || (requestsInFlight() >= inAll && !_endUnwanted({}))) {
            ++it;
            continue;
        }
        it = m_queue.erase(it);
        _start(url, m_downloads[url]);
    }
}

int ImageCache::_runningAt(const QString &host) const
{
    return int(std::count_if(m_downloads.cbegin(), m_downloads.cend(), [&](const Download &download) {
        return download.reply && download.source != Source::diskOnly && download.host == host;
    }));
}

bool ImageCache::_endUnwanted(const QString &host)
{
    // The oldest goes first: it is the nearest to its deadline.
    auto oldest = m_downloads.end();
    for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
        const auto waiting = m_waiting.constFind(it.key());
        if (!it->reply || (waiting != m_waiting.cend() && !waiting->isEmpty()))
            continue;
        if (!host.isEmpty() && (it->host != host || it->source == Source::diskOnly))
            continue;
        if (oldest == m_downloads.end() || it->started < oldest->started)
            oldest = it;
    }
    if (oldest == m_downloads.end())
        return false;
    QNetworkReply *reply = oldest->reply;
    m_downloads.erase(oldest);
    // Not a failure of the picture: no one hears of it. Aborting an
    // unfinished reply closes its connection rather than keeping it.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    return true;
}

void ImageCache::_start(const QString &url, Download &download)
{
    _openDiskCache();
    QNetworkRequest request{QUrl(url, QUrl::StrictMode)};
    request.setTransferTimeout(int(m_limits.idleTimeout.count()));
    switch (download.source) {
    case Source::preferNetwork: // a fresh copy on disk is used without asking, a stale one is revalidated
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
        break;
    case Source::diskOnly:
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
        break;
    case Source::networkOnly:
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        break;
    }
    QNetworkReply *reply = m_network->get(request);
    // The network is read no faster than we take the bytes, so what is held
    // stays within the size cap.
    reply->setReadBufferSize(readChunk);
    download.reply = reply;
    download.started = ++m_started;

    // The idle timeout alone lets a server trickle forever.
    QTimer::singleShot(m_limits.downloadDeadline, reply, [this, url, reply] {
        const auto it = m_downloads.find(url);
        if (it == m_downloads.end() || it->reply != reply)
            return;
        it->tooSlow = true;
        reply->abort(); // finishes the download at once
    });
    // The relay bounds each answer's headers, and interim answers such as
    // "100 Continue", of plain http servers; this ends a chain of redirects
    // that takes too long, and an https server that never ends its headers.
    QTimer::singleShot(m_limits.headerDeadline, reply, [this, url, reply] {
        const auto it = m_downloads.find(url);
        if (it == m_downloads.end() || it->reply != reply || it->headersComplete)
            return;
        it->headersLate = true;
        reply->abort(); // finishes the download at once
    });
    // A redirect's headers may have been told; those of its target are still to come.
    connect(reply, &QNetworkReply::redirected, this, [this, url, reply] {
        const auto it = m_downloads.find(url);
        if (it != m_downloads.end() && it->reply == reply)
            it->headersComplete = false;
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, url, reply] {
        const auto it = m_downloads.find(url);
        if (it == m_downloads.end() || it->reply != reply)
            return;
        it->headersComplete = true;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_limits.downloadBytes)
            _refuseTooLarge(url, *it);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, url, reply] {
        const auto it = m_downloads.find(url);
        if (it == m_downloads.end() || it->reply != reply || it->refused)
            return;
        it->headersComplete = true;
        if (!_take(*it))
            _refuseTooLarge(url, *it);
    });
    connect(reply, &QNetworkReply::finished, this, [this, url] { _onReplyFinished(url); });
}

bool ImageCache::_take(Download &download)
{
    const qint64 available = download.reply->bytesAvailable();
    if (available <= 0)
        return true;
    if (download.received + available > m_limits.downloadBytes)
        return false;
    // Kept in pieces as they came: a growing buffer would be copied as it
    // grows, and hold up to twice the bytes for a moment.
    download.chunks.append(download.reply->read(available));
    download.received += download.chunks.constLast().size();
    return true;
}

void ImageCache::_refuseTooLarge(const QString &url, Download &download)
{
    qCWarning(lcImageCache).noquote()
        << u"_refuseTooLarge(): Refused picture, larger than %1 bytes: "_s.arg(m_limits.downloadBytes) + logText(url);
    download.refused = true;
    if (download.reply->isRunning())
        download.reply->abort(); // finishes the download at once; `download` is gone after this
}

void ImageCache::_onReplyFinished(const QString &url)
{
    const auto it = m_downloads.find(url);
    if (it == m_downloads.end())
        return;
    Download download = std::move(*it);
    m_downloads.erase(it);
    QNetworkReply *reply = download.reply;
    reply->deleteLater();
    QList<Wanted> waiting = m_waiting.take(url);
    // Its place at the host goes to the next in line once this one is through.
    QMetaObject::invokeMethod(this, &ImageCache::_startDownloads, Qt::QueuedConnection);

    if (download.refused) {
        Q_EMIT imageFailed(url);
        return;
    }
    if (download.tooSlow || download.headersLate || reply->error() != QNetworkReply::NoError) {
        const QString reason = download.headersLate
            ? u"No complete headers within %1 s"_s.arg(secondsText(m_limits.headerDeadline))
            : download.tooSlow ? u"No complete answer within %1 s"_s.arg(secondsText(m_limits.downloadDeadline))
                               : failureOf(*reply);
        // Our own timeout (idle or deadline) of a copy coming from disk says
        // nothing of the server: the copy is at fault, the server may have a
        // good one.
        const bool timedOut = download.tooSlow || download.headersLate
            || reply->error() == QNetworkReply::OperationCanceledError;
        if (timedOut && download.source == Source::preferNetwork
            && reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()) {
            _refuse(url, waiting, {download.source, true}, reason);
            return;
        }
        // With the network or the server down, the copy kept on disk stands
        // in, however old, unless the server forbade that: better than an
        // empty page.
        const bool unreachable = download.tooSlow || download.headersLate || isUnreachable(reply->error());
        if (download.source == Source::preferNetwork && unreachable && m_disk
            && m_disk->hasStandIn(QUrl(url, QUrl::StrictMode))) {
            qCWarning(lcImageCache).noquote()
                << u"_onReplyFinished(): Failed to load %1: %2; showing the copy kept on disk"_s.arg(
                       logText(url), logText(reason));
            _retry(url, waiting, Source::diskOnly);
            return;
        }
        qCWarning(lcImageCache).noquote()
            << u"_onReplyFinished(): Failed to load %1: %2"_s.arg(logText(url), logText(reason));
        Q_EMIT imageFailed(url);
        return;
    }
    if (!_take(download)) {
        _refuseTooLarge(url, download);
        Q_EMIT imageFailed(url);
        return;
    }

    Origin origin;
    origin.source = download.source;
    origin.fromDisk = download.source == Source::diskOnly
        || reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    // A file on disk may have been cut short; the length it was stored with tells.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding");
    if (origin.fromDisk && length.isValid() && (encoding.isEmpty() || encoding == "identity")
        && length.toLongLong() != download.received) {
        _refuse(url, waiting, origin,
                u"Cut short (%1 of %2 bytes)"_s.arg(download.received).arg(length.toLongLong()));
        return;
    }
    _decode(url, joined(download.chunks, download.received), waiting, origin);
}

void ImageCache::_retry(const QString &url, const QList<Wanted> &waiting, Source source)
{
    QList<Wanted> &wanted = m_waiting[url];
    for (const Wanted &size : waiting) {
        if (!wanted.contains(size))
            wanted.append(size);
    }
    if (!m_downloads.contains(url))
        _fetch(url, source);
}

void ImageCache::_refuse(const QString &url, const QList<Wanted> &waiting, const Origin &origin, const QString &reason)
{
    // What is no picture is of no use on disk either.
    if (m_disk)
        m_disk->remove(QUrl(url, QUrl::StrictMode));
    if (origin.fromDisk && origin.source == Source::preferNetwork) {
        // The copy on disk is broken, the server may well have a good one.
        qCWarning(lcImageCache).noquote()
            << u"_refuse(): Dropped the copy on disk of %1: %2; fetching it again"_s.arg(logText(url), logText(reason));
        _retry(url, waiting, Source::networkOnly);
        return;
    }
    qCWarning(lcImageCache).noquote() << u"_refuse(): Refused picture %1: %2"_s.arg(logText(url), logText(reason));
    Q_EMIT imageFailed(url);
}

void ImageCache::_decode(const QString &url, const QByteArray &bytes, const QList<Wanted> &waiting,
                         const Origin &origin)
{
    if (waiting.isEmpty())
        return; // no one waits any longer; the bytes are on disk for the next time
    QList<std::pair<QSize, qreal>> sizes;
    for (const Wanted &wanted : waiting) {
        m_decoding.append(std::pair(url, wanted));
        sizes.append({wanted.bounds, wanted.devicePixelRatio});
    }
    auto *watcher = new QFutureWatcher<Decoded>(this);
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, url, waiting, origin] {
        watcher->deleteLater();
        for (const Wanted &wanted : waiting)
            m_decoding.removeOne(std::pair(url, wanted));
        const Decoded decoded = watcher->result();
        if (decoded.images.size() != waiting.size()) {
            _refuse(url, waiting, origin, decoded.error);
            return;
        }
        for (qsizetype i = 0; i < waiting.size(); ++i)
            _keepDecoded(url, waiting[i], decoded.images[i]);
        // Each load() ends with its own signal.
        for (qsizetype i = 0; i < waiting.size(); ++i)
            Q_EMIT imageReady(url);
    });
    watcher->setFuture(QtConcurrent::run(decodePictures, bytes, sizes));
}

void ImageCache::_keepDecoded(const QString &url, const Wanted &wanted, const QImage &image)
{
    const DecodedKey key{url, wanted};
    if (const auto old = m_decodedAt.constFind(key); old != m_decodedAt.cend()) {
        m_decodedBytes -= (*old)->image.sizeInBytes();
        m_decoded.erase(*old);
    }
    m_decoded.push_back({key, image});
    m_decodedAt.insert(key, std::prev(m_decoded.end()));
    m_decodedBytes += image.sizeInBytes();
    while (m_decodedBytes > m_limits.decodedBytes && m_decoded.size() > 1) {
        m_decodedBytes -= m_decoded.front().image.sizeInBytes();
        m_decodedAt.remove(m_decoded.front().key);
        m_decoded.pop_front();
    }
}

void ImageCache::_openDiskCache()
{
    if (m_diskOpened)
        return;
    m_diskOpened = true;
    if (m_diskFolder.isEmpty())
        return; // kept in memory only, by choice
    auto disk = std::make_unique<PictureDiskCache>();
    if (!disk->open(m_diskFolder, m_limits.diskBytes))
        return; // said once in the log; pictures come from memory and the network
    m_disk = disk.release();
    m_network->setCache(m_disk); // owned by the network manager from now on
}

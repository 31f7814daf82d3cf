#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <list>

class QNetworkAccessManager;
class QNetworkReply;

// The store pictures of the slideshow, loaded over HTTP(S) and kept in memory
// keyed by address. One instance is shared by every slideshow of the display.
//
// Two bounded stores keep memory low: the encoded bytes as they arrived (cheap,
// a full-HD JPEG is a few hundred KiB) and the pictures decoded at the size a
// page shows them (never larger than the picture itself). Decoding runs on a
// worker thread; the result is posted back to the UI thread and announced with
// imageReady(). Failures are logged and not kept, so the next request of the
// same address tries again.
//
// Only http and https addresses are fetched; any other scheme, and pictures
// too large to decode sensibly, are refused with a log line. A server cannot
// hold the show up: each download has a deadline besides the idle timeout,
// its bytes are read in bounded steps and refused at the size cap, and at most
// a few downloads run per host at a time (the rest wait their turn), so that a
// slow address never takes all connections from the good ones.
class ImageCache : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 encodedBytes = 16 * 1024 * 1024; // downloaded files kept for the next turn
        qint64 decodedBytes = 16 * 1024 * 1024; // pictures ready to paint: the two of a full-HD slide
        qint64 downloadBytes = 64 * 1024 * 1024; // larger responses are cut off and refused
        std::chrono::milliseconds idleTimeout{30000};      // a server silent this long has failed
        std::chrono::milliseconds downloadDeadline{60000}; // so has one that takes longer in all
        int downloadsPerHost = 2;                          // the others wait in line
    };

    static constexpr int maxSide = 8192;                           // px on either side
    static constexpr qint64 maxDecodedBytes = 128LL * 1024 * 1024; // 32-bit pixels

    explicit ImageCache(QObject *parent = nullptr);
    ImageCache(const Limits &limits, QObject *parent);
    ~ImageCache() override;

    // The picture at `url` scaled down to fit `bounds` (device pixels; never
    // enlarged) with `devicePixelRatio` set, if it is ready; else a null image.
    // Never starts any work.
    QImage cachedImage(const QString &url, const QSize &bounds, qreal devicePixelRatio);

    // Makes the picture for (url, bounds) ready: fetches it unless its bytes are
    // kept or a fetch is already under way, then decodes it off the UI thread.
    // Ends with imageReady(url) or imageFailed(url). Call it after a miss of
    // cachedImage(); a hit also ends in imageReady().
    void load(const QString &url, const QSize &bounds, qreal devicePixelRatio);

    // Withdraws a load() whose picture is no longer wanted. A fetch that has
    // not started yet, and that no one else waits for, is dropped; one under
    // way runs on, so its bytes are not lost.
    void cancel(const QString &url, const QSize &bounds, qreal devicePixelRatio);

    // Fetches under way, and fetches waiting for a free place at their host.
    int requestsInFlight() const;
    int requestsQueued() const { return int(m_queue.size()); }
    // Memory held by the two stores.
    qint64 encodedBytes() const { return m_encodedBytes; }
    qint64 decodedBytes() const { return m_decodedBytes; }

    // Whether the cache would fetch this address at all.
    static bool isFetchable(const QUrl &url);

Q_SIGNALS:
    void imageReady(const QString &url);
    void imageFailed(const QString &url);

private:
    struct Wanted
    {
        QSize bounds;
        qreal devicePixelRatio = 1.0;
        bool operator==(const Wanted &) const = default;
    };
    struct EncodedEntry
    {
        QString url;
        QByteArray bytes;
    };
    struct DecodedEntry
    {
        QString url;
        QSize bounds;
        qreal devicePixelRatio = 1.0;
        QImage image;
    };

    struct Download
    {
        QString host; // scheme, host and port: downloads are counted per host
        QNetworkReply *reply = nullptr; // null while waiting in line
        QByteArray bytes;
        bool refused = false;  // cut off by us; the reason is logged already
        bool tooSlow = false;  // cut off at the deadline
    };

    void _fetch(const QString &url);
    void _startDownloads();
    void _start(const QString &url, Download &download);
    // Moves what has arrived into the download; false if that would pass the cap.
    bool _take(Download &download);
    void _logTooLarge(const QString &url) const;
    void _refuseTooLarge(const QString &url, Download &download);
    void _onReplyFinished(const QString &url);
    void _decode(const QString &url, const QByteArray &bytes, const Wanted &wanted);
    void _keepEncoded(const QString &url, const QByteArray &bytes);
    void _keepDecoded(const QString &url, const Wanted &wanted, const QImage &image);
    void _fail(const QString &url);

    Limits m_limits;
    QNetworkAccessManager *m_network;

    // Least recently used first.
    std::list<EncodedEntry> m_encoded;
    std::list<DecodedEntry> m_decoded;
    qint64 m_encodedBytes = 0;
    qint64 m_decodedBytes = 0;

    QHash<QString, Download> m_downloads;          // fetches under way or waiting
    QList<QString> m_queue;                        // the waiting ones, first come first served
    QHash<QString, QList<Wanted>> m_waiting;       // sizes asked for while fetching
    QList<std::pair<QString, Wanted>> m_decoding;  // decodes under way
};

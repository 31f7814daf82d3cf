#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <list>
#include <memory>

class PictureDiskCache;
class PictureRelay;
class QNetworkAccessManager;
class QNetworkReply;

// The store pictures of the slideshow, loaded over HTTP(S) and kept in memory
// keyed by address. One instance is shared by every slideshow of the display.
//
// Memory holds only pictures decoded at the size a page shows them (never
// larger than the picture itself), and only briefly: the slideshow keeps the
// ones it shows and the next, this cache the newest on their way there. The
// encoded bytes live on disk (below). Decoding runs on a worker thread; the
// result is posted back to the UI thread and announced with
// imageReady(). Failures are logged and not kept, so the next request of the
// same address tries again.
//
// Pictures that arrived are also kept on disk (PictureDiskCache, 256 MiB by
// default) under the HTTP caching rules: a fresh copy is used without asking,
// a stale one is revalidated, and when the network or the server is down the
// copy on disk is shown however old, also after a restart. A copy on disk that
// is cut short or no picture is dropped and fetched again. A folder that cannot
// take files is said once in the log; the pictures then come from memory and
// the network.
//
// Only http and https addresses are fetched; any other scheme, and pictures
// too large to decode sensibly, are refused with a log line. A server cannot
// hold the show up: each download has a deadline besides the idle timeout,
// and its headers a shorter one, redirects included. Plain http goes through
// a relay in this process (PictureRelay) that reads each answer's headers
// with bounds (64 KiB, 8 interim answers such as "100 Continue", the header
// deadline) before the network layer sees them: that layer reads headers one
// byte at a time without bound, and a server sending them without end would
// keep its thread, and every other picture on it, busy for as long as it
// sends. (Over https it reads in chunks and returns to its thread between
// them, so the header deadline alone ends such a server.) The bytes are read
// in bounded steps and refused at the size cap, and at most
// a few downloads run per host at a time (the rest wait their turn), so that a
// slow address never takes all connections from the good ones. Nor can the
// addresses: a few downloads run in all, and one that no one waits for any
// longer gives its place, and its connection, to a picture that is waited
// for, so that the connections held stay few whatever pictures are asked for.
class ImageCache : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 decodedBytes = 8 * 1024 * 1024;   // pictures ready to paint: a full-HD one on its way to its page
        qint64 downloadBytes = 64 * 1024 * 1024; // larger responses are cut off and refused
        std::chrono::milliseconds idleTimeout{30000};      // a server silent this long has failed
        std::chrono::milliseconds downloadDeadline{60000}; // so has one that takes longer in all
        std::chrono::milliseconds headerDeadline{5000};    // and one whose headers take longer, redirects included
        int downloadsPerHost = 2;                          // the others wait in line
        int downloadsInFlight = 8;                         // in all, each holding a connection; a show needs two
        qint64 diskBytes = 256 * 1024 * 1024;              // files kept on disk, least recently used out first
    };

    // Keeps the files on disk in defaultDiskFolder().
    explicit ImageCache(QObject *parent = nullptr);
    // Keeps the files on disk in `diskFolder` (made when the first picture is
    // fetched); with an empty folder nothing is kept on disk.
    ImageCache(const QString &diskFolder, const Limits &limits, QObject *parent = nullptr);
    ~ImageCache() override;

    // The picture at `url` scaled down to fit `bounds` (device pixels; never
    // enlarged) with `devicePixelRatio` set, if it is ready; else a null image.
    // Never starts any work.
    QImage cachedImage(const QString &url, const QSize &bounds, qreal devicePixelRatio);

    // Makes the picture for (url, bounds) ready: fetches it (from disk when the
    // HTTP rules allow) unless a fetch is already under way, then decodes it
    // off the UI thread.
    // Ends with imageReady(url) or imageFailed(url). Call it after a miss of
    // cachedImage(); a hit also ends in imageReady().
    void load(const QString &url, const QSize &bounds, qreal devicePixelRatio);

    // Withdraws a load() whose picture is no longer wanted. A fetch that has
    // not started yet, and that no one else waits for, is dropped; one under
    // way runs on, so its bytes are not lost, until another picture waits
    // for its place: then it is ended and its connection closed.
    void cancel(const QString &url, const QSize &bounds, qreal devicePixelRatio);

    // Fetches under way (never more than Limits::downloadsInFlight), and
    // fetches waiting for a free place.
    int requestsInFlight() const;
    int requestsQueued() const { return int(m_queue.size()); }
    // Memory held by the decoded pictures.
    qint64 decodedBytes() const { return m_decodedBytes; }

    // "pictures" in the user's cache folder; empty if the user has none.
    static QString defaultDiskFolder();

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
    // Memory keeps a picture for each address and size asked for.
    struct DecodedKey
    {
        QString url;
        Wanted wanted;
        bool operator==(const DecodedKey &) const = default;
        friend size_t qHash(const DecodedKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.url, key.wanted.bounds.width(), key.wanted.bounds.height(),
                              key.wanted.devicePixelRatio);
        }
    };
    struct DecodedEntry
    {
        DecodedKey key;
        QImage image;
    };

    // Where a fetch may take the picture from.
    enum class Source {
        preferNetwork, // the HTTP rules: a fresh copy on disk, else the network
        diskOnly,      // the copy on disk, however old: the server is out of reach
        networkOnly,   // the network: the copy on disk was broken
    };
    struct Origin
    {
        Source source = Source::preferNetwork;
        bool fromDisk = false; // the bytes are the copy on disk
    };
    struct Download
    {
        QString host; // scheme, host and port: downloads are counted per host
        Source source = Source::preferNetwork;
        QNetworkReply *reply = nullptr; // null while waiting in line
        quint64 started = 0;            // the order downloads started in
        QList<QByteArray> chunks; // what has arrived, as it came
        qint64 received = 0;
        bool refused = false;  // cut off by us; the reason is logged already
        bool tooSlow = false;  // cut off at the deadline
        bool headersComplete = false; // those of the last answer, after any redirects
        bool headersLate = false;     // cut off at the header deadline
    };

    void _fetch(const QString &url, Source source);
    void _startDownloads();
    // Network downloads under way at `host`.
    int _runningAt(const QString &host) const;
    // Ends a download under way that no one waits for any longer, at `host`
    // (any host when empty); false if there is none.
    bool _endUnwanted(const QString &host);
    void _start(const QString &url, Download &download);
    // Moves what has arrived into the download; false if that would pass the cap.
    bool _take(Download &download);
    // Says so in the log and ends the download, if it still runs.
    void _refuseTooLarge(const QString &url, Download &download);
    void _onReplyFinished(const QString &url);
    // Fetches again from `source` for those waiting.
    void _retry(const QString &url, const QList<Wanted> &waiting, Source source);
    // Bytes that are no picture: dropped from disk, and fetched again if they came from there.
    void _refuse(const QString &url, const QList<Wanted> &waiting, const Origin &origin, const QString &reason);
    void _decode(const QString &url, const QByteArray &bytes, const QList<Wanted> &waiting, const Origin &origin);
    void _keepDecoded(const QString &url, const Wanted &wanted, const QImage &image);
    void _openDiskCache();

    Limits m_limits;
    // Gone after the network manager: its connections to the relay end first.
    std::unique_ptr<PictureRelay> m_relay; // null when it could not listen: http then goes direct
    QNetworkAccessManager *m_network;
    QString m_diskFolder;
    PictureDiskCache *m_disk = nullptr; // owned by m_network; null without a usable folder
    bool m_diskOpened = false;

    // Least recently used first, and where each is in that order.
    std::list<DecodedEntry> m_decoded;
    QHash<DecodedKey, std::list<DecodedEntry>::iterator> m_decodedAt;
    qint64 m_decodedBytes = 0;

    QHash<QString, Download> m_downloads;          // fetches under way or waiting
    QList<QString> m_queue;                        // the waiting ones, first come first served
    quint64 m_started = 0;                         // downloads started so far
    QHash<QString, QList<Wanted>> m_waiting;       // sizes asked for while fetching
    QList<std::pair<QString, Wanted>> m_decoding;  // decodes under way
};

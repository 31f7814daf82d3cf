#pragma once

#include <QHash>
#include <QSet>
#include <QNetworkDiskCache>
#include <QString>
#include <QStringList>
#include <QUrl>

// The store pictures' files on disk, kept by the network layer under the HTTP
// caching rules, for the next turn and the next start.
//
// Unlike the plain disk cache its bound removes the least recently used files
// first (each use touches the file), and a folder that cannot take files
// (unwritable, full, or deleted and not to be made again) is reported in one
// log line instead of a warning per picture. The folder may be deleted at any
// time: it is made again for the next file.
//
// The bound counts and removes only the files the cache made, by the names and
// places it gives them, so a folder shared with other files (or a link to
// one) never loses those. A kept file that cannot be read whole (a damaged
// header, or no content) is dropped, with one log line, before the network
// layer is handed any of it, so the picture is fetched at once instead of
// waiting on bytes that never come. Only regular files are read, never
// through a link, and opening one never waits: a pipe, a device or a folder at
// a file's place is skipped with one log line, left alone, and the picture is
// fetched again.
class PictureDiskCache : public QNetworkDiskCache
{
public:
    explicit PictureDiskCache(QObject *parent = nullptr);

    // Keeps the files in `folder` (made if missing), at most `maximumBytes`.
    // False when the folder cannot hold files; the log says why.
    bool open(const QString &folder, qint64 maximumBytes);

    // Whether a copy of `url` is kept that may be shown however old, when the
    // server is out of reach: one the server allowed that for (no "no-cache"
    // or "must-revalidate").
    bool hasStandIn(const QUrl &url);

    QNetworkCacheMetaData metaData(const QUrl &url) override;
    QIODevice *data(const QUrl &url) override;
    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override;
    void insert(QIODevice *device) override;
    bool remove(const QUrl &url) override;
    qint64 expire() override;

private:
    class CheckedWriter;

    // The file the plain disk cache keeps `url` in, if it follows the known
    // layout; empty otherwise (then files are only removed oldest first).
    QString _fileOf(const QUrl &url) const;
    // Whether a copy of `url` is kept that reads whole; one that does not is
    // dropped on the spot.
    bool _isWhole(const QUrl &url);
    // Removes the file of a damaged copy and says so in the log.
    void _dropDamaged(const QUrl &url, const QString &path, const QString &damage);
    // Says once in the log that something other than a regular file (a pipe,
    // a device, a folder, a link) stands at the place of `url`'s file; it is
    // neither read nor removed, and the picture comes from the network.
    void _skipForeign(const QUrl &url, const QString &path);
    // Files being written now, which the bound leaves alone.
    QStringList _filesBeingWritten() const;
    bool _makeFolder(QString *error);
    void _reportWriteFailure(const QString &folder, const QString &reason);

    QString m_dataFolder;
    QHash<QIODevice *, QUrl> m_preparing; // files being written, by address
    bool m_reported = false;
    QSet<QString> m_foreign; // places skipped so far
};

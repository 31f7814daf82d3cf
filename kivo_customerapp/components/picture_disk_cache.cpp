#include "kivo_customerapp/components/picture_disk_cache.h"

#include "kivo_customerapp/log_text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The log speaks of the picture cache as a whole.
Q_LOGGING_CATEGORY(lcPictureDiskCache, "ImageCache")

// The plain disk cache keeps its files in this subfolder, one file an address.
const auto dataFolderName = u"data8"_s;
const auto fileSuffix = u".d"_s;

} // namespace

// Hands what the network layer writes on to a cache file, and notes a write
// that fell short (a full disk), which the file does not report as an error.
class PictureDiskCache::CheckedWriter : public QIODevice
{
public:
    CheckedWriter(QIODevice *file, QObject *parent)
        : QIODevice(parent)
        , m_file(file)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    QIODevice *file() const { return m_file; }
    bool fellShort() const { return m_fellShort; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (!m_fellShort && m_file->write(data, size) != size)
            m_fellShort = true;
        return size; // the download goes on; the file is dropped when it is handed in
    }

private:
    QIODevice *m_file; // owned by the plain cache until insert() or remove()
    bool m_fellShort = false;
};

PictureDiskCache::PictureDiskCache(QObject *parent)
    : QNetworkDiskCache(parent)
{
}

bool PictureDiskCache::open(const QString &folder, qint64 maximumBytes, QString *error)
{
    auto fail = [&](const QString &reason) {
        *error = reason;
        _reportWriteFailure(folder, reason);
        return false;
    };
    if (folder.isEmpty())
        return fail(u"The user has no cache folder"_s);
    if (!QDir().mkpath(folder))
        return fail(u"The folder cannot be made"_s);
    QTemporaryFile probe(QDir(folder).filePath(u"probe-XXXXXX"_s));
    if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush())
        return fail(probe.errorString());
    probe.close();

    setCacheDirectory(folder);
    setMaximumCacheSize(maximumBytes);
    m_dataFolder = QDir(cacheDirectory()).filePath(dataFolderName) + u'/';
    return true;
}

bool PictureDiskCache::hasStandIn(const QUrl &url)
{
    const QNetworkCacheMetaData data = QNetworkDiskCache::metaData(url);
    if (!data.isValid())
        return false;
    const auto headers = data.rawHeaders();
    for (const auto &[name, value] : headers) {
        if (name.compare("Cache-Control", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray directives = value.toLower();
        if (directives.contains("no-cache") || directives.contains("must-revalidate"))
            return false;
    }
    return true;
}

QNetworkCacheMetaData PictureDiskCache::metaData(const QUrl &url)
{
    const QNetworkCacheMetaData data = QNetworkDiskCache::metaData(url);
    if (data.isValid()) {
        // A use makes the file the most recently used one for expire().
        QFile file(_fileOf(url));
        if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }
    return data;
}

QIODevice *PictureDiskCache::prepare(const QNetworkCacheMetaData &metaData)
{
    if (!metaData.isValid() || !metaData.saveToDisk())
        return nullptr;
    QString error;
    if (!_makeFolder(&error)) {
        _reportWriteFailure(cacheDirectory(), error);
        return nullptr;
    }
    QIODevice *file = QNetworkDiskCache::prepare(metaData);
    if (!file)
        return nullptr;
    auto *writer = new CheckedWriter(file, this);
    m_preparing.insert(writer, metaData.url());
    return writer;
}

void PictureDiskCache::insert(QIODevice *device)
{
    const QUrl url = m_preparing.take(device);
    auto *writer = dynamic_cast<CheckedWriter *>(device);
    if (!writer) {
        QNetworkDiskCache::insert(device);
        return;
    }
    const bool fellShort = writer->fellShort();
    QIODevice *file = writer->file();
    delete writer;
    QNetworkDiskCache::insert(file);
    // On a full disk the plain cache keeps what fitted of a file, or drops it,
    // without a word; a part of a picture is of no use.
    if (fellShort || !QNetworkDiskCache::metaData(url).isValid()) {
        QNetworkDiskCache::remove(url);
        _reportWriteFailure(cacheDirectory(), u"A picture's file could not be written whole"_s);
    }
    // The plain cache checks its bound only before it writes; keep it after, too.
    expire();
}

bool PictureDiskCache::remove(const QUrl &url)
{
    // A file being written is given up: its writer goes, the cache drops the file.
    m_preparing.removeIf([&](const auto &entry) {
        if (entry.value() != url)
            return false;
        delete entry.key();
        return true;
    });
    return QNetworkDiskCache::remove(url);
}

qint64 PictureDiskCache::expire()
{
    struct File
    {
        QDateTime used;
        QString path;
        qint64 size = 0;
    };
    QList<File> files;
    qint64 total = 0;
    QDirIterator it(cacheDirectory(), {u"*"_s + fileSuffix}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files.append({info.lastModified(), info.filePath(), info.size()});
        total += info.size();
    }
    if (total < maximumCacheSize())
        return total;

    // Least recently used first, down to nine tenths to leave room.
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) {
        return a.used != b.used ? a.used < b.used : a.path < b.path;
    });
    const qint64 goal = maximumCacheSize() / 10 * 9;
    for (const File &file : std::as_const(files)) {
        if (total < goal)
            break;
        if (QFile::remove(file.path))
            total -= file.size;
    }
    return total;
}

QString PictureDiskCache::_fileOf(const QUrl &url) const
{
    // The plain disk cache's naming: the first eight base-36 digits of the
    // SHA-1 of the address without password and fragment, in one of sixteen
    // subfolders.
    QUrl clean = url;
    clean.setPassword({});
    clean.setFragment({});
    const QByteArray hash = QCryptographicHash::hash(clean.toEncoded(), QCryptographicHash::Sha1);
    const QByteArray id = QByteArray::number(qFromUnaligned<qlonglong>(hash.constData()), 36).left(8);
    const uint folder = uint(uchar(id.back())) % 16;
    return m_dataFolder + QString::number(folder, 16) + u'/' + QString::fromLatin1(id) + fileSuffix;
}

bool PictureDiskCache::_makeFolder(QString *error)
{
    // Someone may have deleted the folder; setting it again makes it anew.
    const QString lastSubfolder = m_dataFolder + u'f';
    if (!QFileInfo::exists(lastSubfolder))
        setCacheDirectory(cacheDirectory());
    if (!QFileInfo::exists(lastSubfolder)) {
        *error = u"The folder cannot be made"_s;
        return false;
    }
    if (!QFileInfo(lastSubfolder).isWritable()) {
        *error = u"The folder is not writable"_s;
        return false;
    }
    return true;
}

void PictureDiskCache::_reportWriteFailure(const QString &folder, const QString &reason)
{
    if (m_reported)
        return;
    m_reported = true;
    qCWarning(lcPictureDiskCache).noquote()
        << u"_keepOnDisk(): Cannot keep pictures in %1, they come from memory and the network: %2"_s.arg(
               logText(QDir::toNativeSeparators(QDir::cleanPath(folder))), logText(reason));
}

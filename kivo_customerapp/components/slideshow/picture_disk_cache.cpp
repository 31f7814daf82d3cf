#include "kivo_customerapp/components/slideshow/picture_disk_cache.h"

#include "kivo_customerapp/components/slideshow/slideshow_logging.h"
#include "kivo_customerapp/core/log_text.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The plain disk cache keeps its files in this subfolder, one file an address,
// spread over sixteen subfolders "0" to "f"; it writes them first in the
// other one, under a temporary name.
const auto dataFolderName = u"data8"_s;
const auto preparedFolderName = u"prepared"_s;
const auto fileSuffix = u".d"_s;
constexpr int subfolders = 16;

// Each of its files starts with these two numbers.
constexpr qint32 entryMagic = 0xe8;
constexpr qint32 entryVersion = 8;
// It compresses only text of this size or less.
constexpr quint32 maxCompressedContent = 3 * 1024 * 1024;

// The names the plain cache gives its files: up to eight base-36 digits of a
// hash (signed), and a temporary name of six letters or digits.
bool isEntryName(const QString &name, int subfolder)
{
    static const QRegularExpression pattern(u"^-?[0-9a-z]{1,8}\\.d$"_s);
    if (!pattern.match(name).hasMatch() || name.size() > 8 + fileSuffix.size())
        return false;
    // The subfolder follows from the last digit.
    return int(name.at(name.size() - fileSuffix.size() - 1).unicode() % subfolders) == subfolder;
}

bool isPreparedName(const QString &name)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9]{6}\\.d$"_s);
    return pattern.match(name).hasMatch();
}

// What stands at the place of a kept file.
enum class Kept { missing, file, foreign };

// Opens the kept file at `path` for reading if it is a regular file of its
// own: never through a link, and never a pipe, a device or a folder, which
// could make the reader wait for good or read without end.
Kept openKept(QFile &file, const QString &path)
{
#ifdef Q_OS_UNIX
    // Not blocking: a pipe's open would wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Kept::missing : Kept::foreign;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Kept::foreign;
    }
    // Reads of a regular file do not heed O_NONBLOCK; QFile takes the descriptor over.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Kept::foreign;
    }
    return Kept::file;
#else
    // Windows has no pipes or devices among files; links and junctions are left alone.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return Kept::missing;
    if (info.isSymLink() || info.isJunction() || !info.isFile())
        return Kept::foreign;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return Kept::missing;
    return Kept::file;
#endif
}

// Whether `path` starts as the plain cache starts its files.
bool hasEntryHeader(const QString &path)
{
    QFile file;
    if (openKept(file, path) != Kept::file)
        return false;
    QDataStream in(&file);
    qint32 magic = 0;
    qint32 version = 0;
    in >> magic >> version;
    return in.status() == QDataStream::Ok && magic == entryMagic && version == entryVersion;
}

// Reads the header of a cache file as the plain cache does, but checks every
// count and length against the bytes left before anything is read or set
// aside for it: the plain reader takes a damaged count at its word.
class EntryCheck
{
public:
    explicit EntryCheck(QFile *file)
        : m_file(file)
        , m_size(file->size())
        , m_in(file)
    {
    }

    // Why the entry cannot be read whole; empty if it can, or if the file is
    // no entry of this cache's format (the plain cache passes over those itself).
    QString damage()
    {
        qint32 magic = 0;
        qint32 version = 0;
        qint32 streamVersion = 0;
        m_in >> magic >> version;
        if (m_in.status() != QDataStream::Ok || magic != entryMagic || version != entryVersion)
            return {};
        m_in >> streamVersion;
        if (streamVersion < QDataStream::Qt_5_2 || streamVersion > QDataStream::Qt_DefaultCompiledVersion)
            return u"Written in an unknown format"_s;
        m_in.setVersion(streamVersion);

        if (!_skipBytes() || !_skipDate() || !_skipDate())
            return u"Damaged in its address or dates"_s;
        bool saveToDisk = false;
        m_in >> saveToDisk;
        if (!_checkAttributes())
            return u"Damaged in its attributes"_s;
        if (!_checkHeaders())
            return u"Damaged in its headers"_s;
        bool compressed = false;
        m_in >> compressed;
        if (m_in.status() != QDataStream::Ok)
            return u"Cut short in its header"_s;
        if (compressed)
            return _checkCompressed() ? QString() : u"Damaged in its compressed content"_s;
        // The network layer would wait for bytes that never come.
        return _left() > 0 ? QString() : u"Holds no content"_s;
    }

private:
    qint64 _left() const { return m_size - m_file->pos(); }

    bool _skip(qint64 bytes)
    {
        if (m_in.status() != QDataStream::Ok || bytes < 0 || bytes > _left())
            return false;
        return m_file->seek(m_file->pos() + bytes);
    }

    // A byte or character string: its length, then as many bytes.
    bool _skipBytes()
    {
        quint32 length = 0;
        m_in >> length;
        if (m_in.status() != QDataStream::Ok)
            return false;
        return length == 0xffffffff || _skip(length); // or null
    }

    bool _skipDate()
    {
        qint64 day = 0;
        quint32 time = 0;
        qint8 timeSpec = 0;
        m_in >> day >> time >> timeSpec;
        switch (Qt::TimeSpec(timeSpec)) {
        case Qt::LocalTime:
        case Qt::UTC:
            return m_in.status() == QDataStream::Ok;
        case Qt::OffsetFromUTC:
            return _skip(sizeof(qint32));
        case Qt::TimeZone:
            return _skipBytes(); // the zone's name
        }
        return false;
    }

    // Pairs of a number and a value; the network layer keeps numbers, text and addresses.
    bool _checkAttributes()
    {
        quint32 count = 0;
        m_in >> count;
        constexpr qint64 smallest = sizeof(qint32) + sizeof(quint32) + sizeof(qint8);
        if (m_in.status() != QDataStream::Ok || count > _left() / smallest)
            return false;
        for (quint32 i = 0; i < count; ++i) {
            qint32 key = 0;
            quint32 type = 0;
            qint8 isNull = 0;
            m_in >> key >> type >> isNull;
            bool read = false;
            switch (type) {
            case QMetaType::Bool:
                read = _skip(sizeof(qint8));
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
                read = _skip(sizeof(qint32));
                break;
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Double:
                read = _skip(sizeof(qint64));
                break;
            case QMetaType::QByteArray:
            case QMetaType::QString:
            case QMetaType::QUrl:
                read = _skipBytes();
                break;
            default: // no type the network layer keeps here
                break;
            }
            if (!read)
                return false;
        }
        return true;
    }

    // The response headers: pairs of byte strings.
    bool _checkHeaders()
    {
        quint32 count = 0;
        m_in >> count;
        if (m_in.status() != QDataStream::Ok || count > _left() / (2 * sizeof(quint32)))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            if (!_skipBytes() || !_skipBytes())
                return false;
        }
        return true;
    }

    // One byte string to the end of the file, its content's size first.
    bool _checkCompressed()
    {
        quint32 length = 0;
        quint32 contentSize = 0;
        m_in >> length >> contentSize;
        return m_in.status() == QDataStream::Ok && length >= sizeof(quint32)
            && length - sizeof(quint32) == quint64(_left()) && contentSize > 0
            && contentSize <= maxCompressedContent;
    }

    QFile *m_file;
    qint64 m_size;
    QDataStream m_in;
};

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

bool PictureDiskCache::open(const QString &folder, qint64 maximumBytes)
{
    auto fail = [&](const QString &reason) {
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
    if (!_isWhole(url))
        return false;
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
    if (!_isWhole(url))
        return {};
    const QNetworkCacheMetaData data = QNetworkDiskCache::metaData(url);
    if (data.isValid()) {
        // A use makes the file the most recently used one for expire().
        QFile file(_fileOf(url));
        if (QFileInfo(file).isFile() && !QFileInfo(file).isSymLink()
            && file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }
    return data;
}

QIODevice *PictureDiskCache::data(const QUrl &url)
{
    // Checked here too: the file may have changed since its metadata was read.
    if (!_isWhole(url))
        return nullptr;
    std::unique_ptr<QIODevice> device(QNetworkDiskCache::data(url));
    // Compressed content that does not unpack comes out empty, and the
    // network layer would wait for it.
    if (device && device->size() == 0) {
        _dropDamaged(url, _fileOf(url), u"Holds no content"_s);
        return nullptr;
    }
    return device.release();
}

QIODevice *PictureDiskCache::prepare(const QNetworkCacheMetaData &metaData)
{
    if (!metaData.isValid() || !metaData.saveToDisk())
        return nullptr;
    // The plain cache would remove what stands at the file's place, or fail to.
    if (QFile probe; openKept(probe, _fileOf(metaData.url())) == Kept::foreign) {
        _skipForeign(metaData.url(), _fileOf(metaData.url()));
        return nullptr;
    }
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
    // The network layer asks for this also when a picture is not to be
    // kept; what stands at the place and is no file of ours stays.
    if (QFile probe; openKept(probe, _fileOf(url)) == Kept::foreign)
        return false;
    return QNetworkDiskCache::remove(url);
}

qint64 PictureDiskCache::expire()
{
    struct File
    {
        QDateTime used;
        QString path;
        qint64 size = 0;
        bool beingWritten = false;
    };
    QList<File> files;
    qint64 total = 0;
    // Only the cache's own files count, found where and as it names them; the
    // folder may hold others (or be a link to a folder that does). A name
    // and place of its own is told by the file's start before it is removed;
    // the temporary names are common enough to be told so before they count.
    const QStringList beingWritten = _filesBeingWritten();
    auto add = [&](const QString &folder, auto isOurs) {
        const QFileInfoList entries = QDir(folder).entryInfoList({u"*"_s + fileSuffix},
                                                                 QDir::Files | QDir::NoSymLinks);
        for (const QFileInfo &info : entries) {
            if (!isOurs(info.fileName()))
                continue;
            files.append({info.lastModified(), info.filePath(), info.size(), beingWritten.contains(info.filePath())});
            total += info.size();
        }
    };
    for (int subfolder = 0; subfolder < subfolders; ++subfolder) {
        add(m_dataFolder + QString::number(subfolder, 16),
            [subfolder](const QString &name) { return isEntryName(name, subfolder); });
    }
    const QString preparedFolder = QDir(cacheDirectory()).filePath(preparedFolderName);
    add(preparedFolder, [&](const QString &name) {
        return isPreparedName(name) && hasEntryHeader(QDir(preparedFolder).filePath(name));
    });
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
        if (!file.beingWritten && hasEntryHeader(file.path) && QFile::remove(file.path))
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

bool PictureDiskCache::_isWhole(const QUrl &url)
{
    const QString path = _fileOf(url);
    QFile file;
    switch (openKept(file, path)) {
    case Kept::missing: // whatever the plain cache remembers of it, there is no copy
        return false;
    case Kept::foreign:
        _skipForeign(url, path);
        return false;
    case Kept::file:
        break;
    }
    const QString damage = EntryCheck(&file).damage();
    if (damage.isEmpty())
        return true;
    file.close();
    _dropDamaged(url, path, damage);
    return false;
}

void PictureDiskCache::_dropDamaged(const QUrl &url, const QString &path, const QString &damage)
{
    QFile::remove(path);
    qCWarning(lcImageCache).noquote()
        << u"_dropDamaged(): Dropped the damaged copy on disk of %1 (%2): %3"_s.arg(
               logText(url.toString(QUrl::RemovePassword)), logText(QDir::toNativeSeparators(path)), damage);
}

void PictureDiskCache::_skipForeign(const QUrl &url, const QString &path)
{
    // Not ours to remove; said once, not at every turn of the show.
    if (m_foreign.contains(path))
        return;
    m_foreign.insert(path);
    qCWarning(lcImageCache).noquote()
        << u"_skipForeign(): Skipped the copy on disk of %1 (%2): not a regular file; fetching it again"_s.arg(
               logText(url.toString(QUrl::RemovePassword)), logText(QDir::toNativeSeparators(path)));
}

QStringList PictureDiskCache::_filesBeingWritten() const
{
    QStringList files;
    for (QIODevice *device : m_preparing.keys()) {
        const auto *writer = static_cast<CheckedWriter *>(device);
        if (const auto *file = qobject_cast<const QFile *>(writer->file()))
            files.append(QFileInfo(file->fileName()).absoluteFilePath());
    }
    return files;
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
    qCWarning(lcImageCache).noquote()
        << u"_reportWriteFailure(): Cannot keep pictures in %1, they come from memory and the network: %2"_s.arg(
               logText(QDir::toNativeSeparators(QDir::cleanPath(folder))), logText(reason));
}

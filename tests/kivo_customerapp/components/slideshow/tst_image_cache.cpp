#include "kivo_customerapp/components/slideshow/image_cache.h"
#include "kivo_customerapp/components/slideshow/picture_decoding.h"

#include "tests/support/loopback_picture_server.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkDiskCache>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Loads `url` and waits for the outcome; true when the picture became ready.
bool loadAndWait(ImageCache &cache, const QString &url, const QSize &bounds, qreal ratio = 1.0)
{
    QSignalSpy ready(&cache, &ImageCache::imageReady);
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    cache.load(url, bounds, ratio);
    if (!QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }))
        return false;
    return !ready.isEmpty() && ready.constFirst().constFirst().toString() == url;
}

// Noise does not compress, so a file of 128x128 is about 48 KiB.
QImage noisePicture(quint32 seed, const QSize &size = {128, 128})
{
    QImage image(size, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = uchar(seed >> 24);
        }
    }
    return image;
}

const LoopbackPictureServer::Headers fresh{{"Cache-Control", "max-age=3600"}};

// The file in `folder` that holds the copy of `url`, if any.
QString diskFileOf(const QString &folder, const QString &url)
{
    QNetworkDiskCache reader;
    QDirIterator it(folder, {u"*.d"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (reader.fileMetaData(path).url() == QUrl(url))
            return path;
    }
    return {};
}

bool isOnDisk(const QString &folder, const QString &url)
{
    QNetworkDiskCache reader;
    reader.setCacheDirectory(folder);
    return reader.metaData(QUrl(url)).isValid();
}

enum class Damage { garbage, truncated, notAPicture };

// What may stand at the place of a kept file instead of the file.
enum class NoFile { pipe, folder, linkToDevice };

// Damage to the header of a kept file, in the fields that tell how much follows.
enum class HeaderDamage { attributeCount, headerCount, headerLength, cutShort };

// Sets the field of `damage` in the kept file at `path` to a huge count or
// length, or cuts the file within its header.
bool damageHeader(const QString &path, HeaderDamage damage)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;

    // Where the fields lie: after three numbers of the cache, the metadata as
    // written, ending with the count of attributes, those, the count of
    // headers, and the headers themselves.
    const QNetworkCacheMetaData metaData = QNetworkDiskCache().fileMetaData(path);
    if (metaData.rawHeaders().isEmpty() || metaData.attributes().isEmpty())
        return false;
    const auto sizeWritten = [](const QNetworkCacheMetaData &data) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << data;
        return qint64(bytes.size());
    };
    constexpr qint64 cacheNumbers = 3 * sizeof(qint32);
    QNetworkCacheMetaData withoutHeaders = metaData;
    withoutHeaders.setRawHeaders({});
    const qint64 headerCount = cacheNumbers + sizeWritten(withoutHeaders) - qint64(sizeof(quint32));
    withoutHeaders.setAttributes({});
    const qint64 attributeCount = cacheNumbers + sizeWritten(withoutHeaders) - 2 * qint64(sizeof(quint32));
    qint64 offset = 0;
    quint32 expected = 0;
    switch (damage) {
    case HeaderDamage::attributeCount:
        offset = attributeCount;
        expected = quint32(metaData.attributes().size());
        break;
    case HeaderDamage::headerCount:
        offset = headerCount;
        expected = quint32(metaData.rawHeaders().size());
        break;
    case HeaderDamage::headerLength: // of the first header's name
        offset = headerCount + qint64(sizeof(quint32));
        expected = quint32(metaData.rawHeaders().constFirst().first.size());
        break;
    case HeaderDamage::cutShort:
        return file.resize(100);
    }
    // The field holds what the metadata says before it is changed.
    QDataStream stream(&file);
    quint32 before = 0;
    if (!file.seek(offset))
        return false;
    stream >> before;
    if (before != expected || !file.seek(offset))
        return false;
    stream << quint32(0x7fffffff);
    return stream.status() == QDataStream::Ok;
}

#ifdef Q_OS_UNIX
// While it lives, no file of this process grows beyond `bytes`: writes past
// that fail as on a full disk (and raise no signal).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_before.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_before{};
    void (*m_handler)(int) = nullptr;
};
#endif

} // namespace

class TestImageCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void fitsPictureToBounds_data();
    void fitsPictureToBounds();
    void refusesOtherSchemes_data();
    void refusesOtherSchemes();
    void retriesFailures_data();
    void retriesFailures();
    void refusesOversizedPictures_data();
    void refusesOversizedPictures();
    void followsRedirects_data();
    void followsRedirects();
    void fetchesOnceForSeveralSizes();
    void keepsBytesOnDiskOnly_data();
    void keepsBytesOnDiskOnly();
    void keepsRecentlyUsedInMemory_data();
    void keepsRecentlyUsedInMemory();
    void deadlineEndsTrickle();
    void trickleLeavesRoomForOthers();
    void capsDownloadsInFlight();
    void dropsUnwantedDownloadsUnderChurn();
    void endlessHeadersEndInTime_data();
    void endlessHeadersEndInTime();
    void endlessBodyStopsAtCap_data();
    void endlessBodyStopsAtCap();
    void keepsPicturesForRestart_data();
    void keepsPicturesForRestart();
    void revalidatesStaleCopies_data();
    void revalidatesStaleCopies();
    void dropsBrokenCopies_data();
    void dropsBrokenCopies();
    void worksWithoutDiskFolder_data();
    void worksWithoutDiskFolder();
    void makesDeletedFolderAgain();
    void evictsLeastRecentlyUsed();
    void dropsDamagedHeaders_data();
    void dropsDamagedHeaders();
    void evictsOnlyItsOwnFiles_data();
    void evictsOnlyItsOwnFiles();
    void skipsWhatIsNoFile_data();
    void skipsWhatIsNoFile();

private:
    // A disk cache folder of each test's own.
    QString diskFolder() const { return m_disk->filePath(u"pictures"_s); }

    LoopbackPictureServer m_server;
    std::unique_ptr<QTemporaryDir> m_disk;
};

void TestImageCache::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true); // the user's cache folder stays untouched
    QVERIFY(m_server.isListening());
}

void TestImageCache::init()
{
    m_disk = std::make_unique<QTemporaryDir>();
    QVERIFY(m_disk->isValid());
}

void TestImageCache::fitsPictureToBounds_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("bounds");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<QSizeF>("shownSize");

    QTest::addRow("larger, scaled down") << QSize(400, 200) << QSize(100, 100) << 1.0 << QSize(100, 50)
                                         << QSizeF(100, 50);
    QTest::addRow("taller, scaled down") << QSize(100, 400) << QSize(200, 200) << 1.0 << QSize(50, 200)
                                         << QSizeF(50, 200);
    QTest::addRow("smaller, own size") << QSize(50, 30) << QSize(100, 100) << 1.0 << QSize(50, 30)
                                       << QSizeF(50, 30);
    QTest::addRow("exact fit") << QSize(100, 100) << QSize(100, 100) << 1.0 << QSize(100, 100)
                               << QSizeF(100, 100);
    // On a high-density screen a small picture keeps its pixels and its logical size.
    QTest::addRow("ratio 2, smaller") << QSize(100, 50) << QSize(400, 400) << 2.0 << QSize(100, 50)
                                      << QSizeF(100, 50);
    QTest::addRow("ratio 2, larger") << QSize(800, 400) << QSize(400, 400) << 2.0 << QSize(400, 200)
                                     << QSizeF(200, 100);
    QTest::addRow("ratio 2, between") << QSize(300, 150) << QSize(400, 400) << 2.0 << QSize(300, 150)
                                      << QSizeF(200, 100);
}

void TestImageCache::fitsPictureToBounds()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, bounds);
    QFETCH(qreal, ratio);
    QFETCH(QSize, pixels);
    QFETCH(QSizeF, shownSize);

    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
    m_server.addPicture(name, picture, Qt::red);
    ImageCache cache(diskFolder(), {});
    const QString url = m_server.url(name);
    QVERIFY(cache.cachedImage(url, bounds, ratio).isNull());
    QVERIFY(loadAndWait(cache, url, bounds, ratio));

    const QImage image = cache.cachedImage(url, bounds, ratio);
    QCOMPARE(image.size(), pixels);
    QCOMPARE(image.deviceIndependentSize(), shownSize);
    QCOMPARE(image.pixelColor(pixels.width() / 2, pixels.height() / 2), QColor(Qt::red));
    // Another size is another picture.
    QVERIFY(cache.cachedImage(url, bounds + QSize(1, 1), ratio).isNull());
}

void TestImageCache::refusesOtherSchemes_data()
{
    QTest::addColumn<QString>("url");

    QTest::addRow("file") << u"file:///etc/hostname"_s;
    QTest::addRow("qrc") << u"qrc:/kivo/fonts/Inter-Regular.otf"_s;
    QTest::addRow("data") << (u"data:image/png;base64,"_s
                              + QString::fromLatin1(LoopbackPictureServer::png(LoopbackPictureServer::picture({4, 4}, Qt::red)).toBase64()));
    QTest::addRow("ftp") << u"ftp://127.0.0.1/picture.png"_s;
    QTest::addRow("no scheme") << u"/picture.png"_s;
    QTest::addRow("empty") << QString();
}

void TestImageCache::refusesOtherSchemes()
{
    QFETCH(QString, url);

    const qsizetype requestsBefore = m_server.requests().size();
    ImageCache cache(diskFolder(), {});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^load\\(\\): Refused address"_s));
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    cache.load(url, {100, 100}, 1.0);
    QVERIFY(failed.wait());
    QCOMPARE(failed.constFirst().constFirst().toString(), url);
    QCOMPARE(cache.requestsInFlight(), 0);
    QCOMPARE(m_server.requests().size(), requestsBefore);
}

void TestImageCache::retriesFailures_data()
{
    QTest::addColumn<QByteArray>("firstAnswer"); // empty: not found
    QTest::addColumn<QString>("logLine");

    QTest::addRow("not found") << QByteArray() << u"^_onReplyFinished\\(\\): Failed to load "_s;
    QTest::addRow("no picture") << QByteArray("<html>sorry</html>") << u"^_refuse\\(\\): Refused picture "_s;
    QTest::addRow("cut short") << LoopbackPictureServer::png(LoopbackPictureServer::picture({64, 64}, Qt::red)).left(60)
                               << u"^_refuse\\(\\): Refused picture "_s;
}

void TestImageCache::retriesFailures()
{
    QFETCH(QByteArray, firstAnswer);
    QFETCH(QString, logLine);

    const QString name = u"flaky-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    if (firstAnswer.isEmpty())
        m_server.remove(name);
    else
        m_server.addBytes(name, firstAnswer, "image/png");

    ImageCache cache(diskFolder(), {});
    const QString url = m_server.url(name);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logLine));
    QVERIFY(!loadAndWait(cache, url, {50, 50}));
    QVERIFY(cache.cachedImage(url, {50, 50}, 1.0).isNull());
    QCOMPARE(cache.decodedBytes(), 0);

    // Nothing of the failure was kept: the next load asks the server again.
    m_server.addPicture(name, {20, 20}, Qt::blue);
    QVERIFY(loadAndWait(cache, url, {50, 50}));
    QCOMPARE(cache.cachedImage(url, {50, 50}, 1.0).pixelColor(10, 10), QColor(Qt::blue));
    QCOMPARE(m_server.requests().count(name), 2);
}

void TestImageCache::refusesOversizedPictures_data()
{
    QTest::addColumn<QSize>("size");

    // One bit a pixel keeps these files small; decoded they would not be.
    QTest::addRow("too wide") << QSize(maxPictureSide + 1, 1);
    QTest::addRow("too tall") << QSize(1, maxPictureSide + 1);
    QTest::addRow("too many pixels") << QSize(6000, 6000);
}

void TestImageCache::refusesOversizedPictures()
{
    QFETCH(QSize, size);

    QImage huge(size, QImage::Format_Mono);
    huge.fill(0);
    const QString name = u"huge-%1x%2"_s.arg(size.width()).arg(size.height());
    m_server.addPicture(name, huge);

    ImageCache cache(diskFolder(), {});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^_refuse\\(\\): Refused picture .*: too large"_s));
    QVERIFY(!loadAndWait(cache, m_server.url(name), {1920, 1080}));
    QCOMPARE(cache.decodedBytes(), 0);
}

void TestImageCache::followsRedirects_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("arrives");

    QTest::addRow("to http") << m_server.url(u"redirect-target"_s) << true;
    QTest::addRow("to a file") << u"file:///etc/hostname"_s << false;
}

void TestImageCache::followsRedirects()
{
    QFETCH(QString, location);
    QFETCH(bool, arrives);

    m_server.addPicture(u"redirect-target"_s, {30, 30}, Qt::green);
    const QString name = u"moved-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    m_server.addRedirect(name, location);

    ImageCache cache(diskFolder(), {});
    const QString url = m_server.url(name);
    if (!arrives)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^_onReplyFinished\\(\\): Failed to load "_s));
    QCOMPARE(loadAndWait(cache, url, {100, 100}), arrives);
    if (arrives)
        QCOMPARE(cache.cachedImage(url, {100, 100}, 1.0).pixelColor(5, 5), QColor(Qt::green));
}

void TestImageCache::fetchesOnceForSeveralSizes()
{
    m_server.addPicture(u"shared"_s, {400, 400}, Qt::red);
    const QString url = m_server.url(u"shared"_s);
    ImageCache cache(diskFolder(), {});
    QSignalSpy ready(&cache, &ImageCache::imageReady);
    cache.load(url, {100, 100}, 1.0);
    cache.load(url, {200, 200}, 1.0);
    cache.load(url, {100, 100}, 1.0);
    QCOMPARE(cache.requestsInFlight(), 1);
    QTRY_COMPARE(ready.size(), 2);
    QCOMPARE(cache.cachedImage(url, {100, 100}, 1.0).size(), QSize(100, 100));
    QCOMPARE(cache.cachedImage(url, {200, 200}, 1.0).size(), QSize(200, 200));
    QCOMPARE(m_server.requests().count(u"shared"_s), 1);
}

void TestImageCache::keepsBytesOnDiskOnly_data()
{
    QTest::addColumn<bool>("onDisk");
    QTest::addColumn<int>("requests"); // of each picture, after two rounds

    QTest::addRow("on disk") << true << 1;
    QTest::addRow("memory only") << false << 2;
}

void TestImageCache::keepsBytesOnDiskOnly()
{
    QFETCH(bool, onDisk);
    QFETCH(int, requests);

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        names.append(u"noise-%1-%2"_s.arg(tag).arg(i));
        m_server.addPicture(names.last(), noisePicture(quint32(i + 1)), fresh);
    }

    ImageCache::Limits limits;
    limits.decodedBytes = 1; // only the newest picture
    ImageCache cache(onDisk ? diskFolder() : QString(), limits);
    for (const QString &name : names)
        QVERIFY(loadAndWait(cache, m_server.url(name), {64, 64}));
    QCOMPARE(cache.decodedBytes(), 64 * 64 * 4);
    QVERIFY(cache.cachedImage(m_server.url(names[0]), {64, 64}, 1.0).isNull());

    // Memory keeps no files: at another size they come from disk, or the server.
    for (const QString &name : names)
        QVERIFY(loadAndWait(cache, m_server.url(name), {32, 32}));
    for (const QString &name : names)
        QCOMPARE(m_server.requests().count(name), requests);
    QCOMPARE(cache.decodedBytes(), 32 * 32 * 4);
}

void TestImageCache::keepsRecentlyUsedInMemory_data()
{
    QTest::addColumn<QList<int>>("shown"); // of the first two, before the third comes
    QTest::addColumn<int>("dropped");

    QTest::addRow("none shown again: the first goes") << QList<int>{} << 0;
    QTest::addRow("first shown again: the second goes") << QList<int>{0} << 1;
    QTest::addRow("both shown again, second last: the first goes") << QList<int>{1, 0, 1} << 0;
}

void TestImageCache::keepsRecentlyUsedInMemory()
{
    QFETCH(QList<int>, shown);
    QFETCH(int, dropped);

    QStringList urls;
    for (int i = 0; i < 3; ++i) {
        const QString name = u"memory-lru-%1"_s.arg(i);
        m_server.addPicture(name, {40, 40}, QColor::fromHsv(i * 100, 255, 255));
        urls.append(m_server.url(name));
    }
    const QSize bounds(40, 40);
    const qint64 pictureBytes = 40 * 40 * 4;
    ImageCache::Limits limits;
    limits.decodedBytes = 2 * pictureBytes; // two pictures
    ImageCache cache(QString(), limits);
    QVERIFY(loadAndWait(cache, urls[0], bounds));
    QVERIFY(loadAndWait(cache, urls[1], bounds));
    for (int i : std::as_const(shown))
        QVERIFY(!cache.cachedImage(urls[i], bounds, 1.0).isNull());

    QVERIFY(loadAndWait(cache, urls[2], bounds));
    QCOMPARE(cache.decodedBytes(), 2 * pictureBytes);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(cache.cachedImage(urls[i], bounds, 1.0).isNull(), i == dropped);
}

void TestImageCache::deadlineEndsTrickle()
{
    RawPictureServer raw;
    QVERIFY(raw.isListening());
    ImageCache::Limits limits;
    limits.downloadDeadline = 1500ms; // the idle timeout never strikes: a byte comes every half second
    ImageCache cache(diskFolder(), limits);

    const QString url = raw.url(u"/trickle"_s);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^_onReplyFinished\\(\\): Failed to load .*/trickle: "
                                            "No complete answer within 1\\.5 s$"_s));
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    cache.load(url, {100, 100}, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QCOMPARE(failed.constFirst().constFirst().toString(), url);
    QVERIFY(raw.bytesSent() > 0);
    // The download is given up, not left to trickle on. (When the server
    // learns of the closed connection is the system's business: under Wine
    // on a busy machine it may take long.)
    QCOMPARE(cache.requestsInFlight(), 0);
}

void TestImageCache::trickleLeavesRoomForOthers()
{
    RawPictureServer raw;
    QVERIFY(raw.isListening());
    raw.setPicture(LoopbackPictureServer::png(LoopbackPictureServer::picture({40, 40}, Qt::red)));
    ImageCache::Limits limits;
    limits.downloadDeadline = 1s;
    ImageCache cache(diskFolder(), limits);

    QSignalSpy ready(&cache, &ImageCache::imageReady);
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    for (int i = 0; i < 6; ++i) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^_onReplyFinished\\(\\): Failed to load .*/trickle-%1: "_s.arg(i)));
        cache.load(raw.url(u"/trickle-%1"_s.arg(i)), {100, 100}, 1.0);
    }
    const QString valid = raw.url(u"/valid"_s);
    cache.load(valid, {100, 100}, 1.0);
    QCOMPARE(cache.requestsInFlight(), 2);
    QCOMPARE(cache.requestsQueued(), 5);

    // Its turn comes although every address before it trickles.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    QCOMPARE(ready.constFirst().constFirst().toString(), valid);
    QCOMPARE(failed.size(), 6);
    QCOMPARE(cache.cachedImage(valid, {100, 100}, 1.0).pixelColor(20, 20), QColor(Qt::red));
    QCOMPARE(raw.requests(), 7);
    QCOMPARE(raw.mostRequestsAtOnce(), 2);
}

void TestImageCache::capsDownloadsInFlight()
{
    // A host each, so that only the overall cap holds them back.
    std::vector<std::unique_ptr<RawPictureServer>> servers;
    QStringList urls;
    for (int i = 0; i < 5; ++i) {
        servers.push_back(std::make_unique<RawPictureServer>());
        QVERIFY(servers.back()->isListening());
        urls.append(servers.back()->url(u"/silent-%1"_s.arg(i)));
    }
    auto openAt = [&](int server) { return servers[size_t(server)]->openRequests(); };
    ImageCache::Limits limits;
    limits.downloadsInFlight = 3;
    ImageCache cache(diskFolder(), limits);

    for (const QString &url : std::as_const(urls)) {
        cache.load(url, {100, 100}, 1.0);
        QVERIFY(cache.requestsInFlight() <= 3);
    }
    QCOMPARE(cache.requestsInFlight(), 3);
    QCOMPARE(cache.requestsQueued(), 2);
    QTRY_VERIFY(openAt(0) == 1 && openAt(1) == 1 && openAt(2) == 1);
    QCOMPARE(servers[3]->requests() + servers[4]->requests(), 0);

    // A picture no longer wanted gives its place to one that waits, and its connection is closed.
    cache.cancel(urls[0], {100, 100}, 1.0);
    QCOMPARE(cache.requestsInFlight(), 3);
    QCOMPARE(cache.requestsQueued(), 1);
    QTRY_COMPARE(servers[3]->requests(), 1);

    // One still waiting for its place is dropped.
    cache.cancel(urls[4], {100, 100}, 1.0);
    QCOMPARE(cache.requestsQueued(), 0);

    // With no one waiting for its place, a download no longer wanted runs on
    // (its bytes would be kept on disk), until another picture needs the place.
    cache.cancel(urls[1], {100, 100}, 1.0);
    QCOMPARE(cache.requestsInFlight(), 3);
    const QString again = servers[0]->url(u"/silent-again"_s);
    cache.load(again, {100, 100}, 1.0);
    QCOMPARE(cache.requestsInFlight(), 3);
    QCOMPARE(cache.requestsQueued(), 0);
    QTRY_COMPARE(servers[0]->requests(), 2);
    QCOMPARE(servers[4]->requests(), 0);
}

void TestImageCache::dropsUnwantedDownloadsUnderChurn()
{
#ifndef Q_OS_LINUX
    QSKIP("Counts the descriptors of this process in /proc/self/fd");
#else
    // Pictures from many servers that never answer, each pair wanted only
    // until the next comes, 20 times a second: the connections of those no
    // longer wanted are ended, whatever comes.
    auto openDescriptors = [] {
        return int(QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    };
    std::vector<std::unique_ptr<SilentServer>> servers;
    for (int i = 0; i < 40; ++i) {
        servers.push_back(std::make_unique<SilentServer>());
        QVERIFY(servers.back()->isListening());
    }
    const ImageCache::Limits limits;
    ImageCache cache(diskFolder(), limits);
    const QSize bounds(100, 100);
    // The network's own thread and the disk folder open what they need with the first download.
    cache.load(servers[0]->url(u"/first"_s), bounds, 1.0);
    QTest::qWait(200);
    cache.cancel(servers[0]->url(u"/first"_s), bounds, 1.0);
    const int before = openDescriptors();

    int most = before;
    int mostInFlight = 0;
    QStringList wanted;
    for (int round = 0; round < 60; ++round) {
        const QStringList previous = std::exchange(wanted, {});
        for (int i = 0; i < 2; ++i) {
            const size_t server = size_t(round * 2 + i) % servers.size();
            wanted.append(servers[server]->url(u"/picture-%1"_s.arg(round)));
            cache.load(wanted.last(), bounds, 1.0);
            mostInFlight = std::max(mostInFlight, cache.requestsInFlight());
        }
        for (const QString &url : previous)
            cache.cancel(url, bounds, 1.0);
        mostInFlight = std::max(mostInFlight, cache.requestsInFlight());
        QTest::qWait(50);
        most = std::max(most, openDescriptors());
    }
    // Each download holds one connection, three descriptors in this process
    // (the network layer's to the relay, the relay's two ends); a few more
    // for those being closed.
    const int perDownload = 3;
    const int margin = 4;
    QVERIFY2(most <= before + perDownload * limits.downloadsInFlight + margin,
             qPrintable(u"%1 descriptors at most, %2 before"_s.arg(most).arg(before)));
    QVERIFY2(mostInFlight <= limits.downloadsInFlight, qPrintable(QString::number(mostInFlight)));
#endif
}

void TestImageCache::endlessHeadersEndInTime_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("redirected"); // reached through a redirect from a good server
    QTest::addColumn<QString>("reason");  // the relay's, as the log line gives it

    const QString tooLarge = u"Headers larger than 65536 bytes"_s;
    QTest::addRow("one endless header line") << u"/endless-header-line"_s << false << tooLarge;
    QTest::addRow("endless header lines") << u"/endless-headers"_s << false << tooLarge;
    QTest::addRow("endless 100 Continue") << u"/endless-continue"_s << false << u"More than 8 interim answers"_s;
    QTest::addRow("redirected to endless header lines") << u"/endless-headers"_s << true << tooLarge;
}

void TestImageCache::endlessHeadersEndInTime()
{
    QFETCH(QString, path);
    QFETCH(bool, redirected);
    QFETCH(QString, reason);

    // The hostile server outlives the cache, and may still be sending when
    // the cache ends: the order no longer matters, since the network layer
    // is only ever handed bounded heads by the relay, so its thread always
    // gets back to its events and the cache's end does not wait on the server.
    RawPictureServer hostile;
    QVERIFY(hostile.isListening());
    m_server.addPicture(u"beside-hostile"_s, {40, 40}, Qt::green);
    const QString good = m_server.url(u"beside-hostile"_s);
    // The header deadline (5 s) would say "No complete headers": the relay's bounds come first.
    auto cache = std::make_unique<ImageCache>(diskFolder(), ImageCache::Limits{});

    QString url = hostile.url(path);
    if (redirected) {
        m_server.addRedirect(u"moved-to-hostile"_s, url);
        url = m_server.url(u"moved-to-hostile"_s);
    }
    // One line says why, and nothing else is logged about it.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(u"_onReplyFinished(): Failed to load "_s + url + u": "_s + reason));
    QTest::failOnWarning(QRegularExpression(u"."_s));
    QSignalSpy ready(cache.get(), &ImageCache::imageReady);
    QSignalSpy failed(cache.get(), &ImageCache::imageFailed);
    cache->load(url, {100, 100}, 1.0);
    cache->load(good, {40, 40}, 1.0);

    // A picture of another server asked for at the same moment shows; the
    // idle timeout would not strike for 30 s, the deadline for 60 s.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    QCOMPARE(ready.constFirst().constFirst().toString(), good);
    QCOMPARE(cache->cachedImage(good, {40, 40}, 1.0).pixelColor(20, 20), QColor(Qt::green));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.constFirst().constFirst().toString(), url);
    QVERIFY(hostile.bytesSent() > 0);
    QCOMPARE(cache->requestsInFlight(), 0);
    QCOMPARE(cache->decodedBytes(), 40 * 40 * 4); // the good picture's alone
    cache.reset();
}

void TestImageCache::endlessBodyStopsAtCap_data()
{
    QTest::addColumn<QString>("path");

    QTest::addRow("no length") << u"/endless"_s;
    QTest::addRow("announced larger") << u"/endless-announced"_s;
}

void TestImageCache::endlessBodyStopsAtCap()
{
    QFETCH(QString, path);

    RawPictureServer raw;
    QVERIFY(raw.isListening());
    ImageCache::Limits limits;
    limits.downloadBytes = 4 * 1024 * 1024;
    ImageCache cache(diskFolder(), limits);

    const QString url = raw.url(path);
    // One line says why, and nothing else is logged about it.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(u"_refuseTooLarge(): Refused picture, larger than 4194304 bytes: "_s + url));
    QTest::failOnWarning(QRegularExpression(u"."_s));
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    cache.load(url, {100, 100}, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.constFirst().constFirst().toString(), url);
    // The download ended, and nothing of it is kept: neither decoded nor on
    // disk. (When the server learns of the closed connection is the
    // system's business: under Wine on a busy machine it may take long.)
    QCOMPARE(cache.requestsInFlight(), 0);
    QCOMPARE(cache.decodedBytes(), 0);
    qint64 kept = 0;
    for (QDirIterator file(diskFolder(), QDir::Files, QDirIterator::Subdirectories); file.hasNext();)
        kept += file.nextFileInfo().size();
    QVERIFY2(kept < 64 * 1024, qPrintable(u"%1 bytes kept on disk"_s.arg(kept)));
}

void TestImageCache::keepsPicturesForRestart_data()
{
    QTest::addColumn<LoopbackPictureServer::Headers>("headers");
    QTest::addColumn<bool>("stopped");   // else the server answers 503
    QTest::addColumn<bool>("asksFirst"); // a stale copy is asked for before it stands in
    QTest::addColumn<bool>("shown");

    const LoopbackPictureServer::Headers etag{{"ETag", "\"v1\""}};
    const LoopbackPictureServer::Headers lastModified{{"Last-Modified", "Wed, 01 Jan 2020 00:00:00 GMT"}};
    // The server asked for a check before every use: a stale copy is not shown.
    const LoopbackPictureServer::Headers noCache{{"ETag", "\"v1\""}, {"Cache-Control", "no-cache"}};
    const LoopbackPictureServer::Headers mustRevalidate{{"Cache-Control", "max-age=0, must-revalidate"}};
    QTest::addRow("no caching headers, server stopped") << LoopbackPictureServer::Headers{} << true << true << true;
    QTest::addRow("ETag, server stopped") << etag << true << true << true;
    QTest::addRow("Last-Modified, server stopped") << lastModified << true << true << true;
    QTest::addRow("fresh, server stopped") << fresh << true << false << true;
    QTest::addRow("no caching headers, server failing") << LoopbackPictureServer::Headers{} << false << true << true;
    QTest::addRow("ETag, server failing") << etag << false << true << true;
    QTest::addRow("no-cache, server stopped") << noCache << true << true << false;
    QTest::addRow("must-revalidate, server failing") << mustRevalidate << false << true << false;
}

void TestImageCache::keepsPicturesForRestart()
{
    QFETCH(LoopbackPictureServer::Headers, headers);
    QFETCH(bool, stopped);
    QFETCH(bool, asksFirst);
    QFETCH(bool, shown);

    auto server = std::make_unique<LoopbackPictureServer>();
    QVERIFY(server->isListening());
    server->addPicture(u"first"_s, {30, 30}, Qt::red, headers);
    server->addPicture(u"second"_s, {30, 30}, Qt::blue, headers);
    const QString first = server->url(u"first"_s);
    const QString second = server->url(u"second"_s);
    {
        ImageCache before(diskFolder(), {});
        QVERIFY(loadAndWait(before, first, {100, 100}));
        QVERIFY(loadAndWait(before, second, {100, 100}));
    }

    // The next start, with the picture server out of reach.
    if (stopped)
        server.reset();
    else
        server->setFailing(LoopbackPictureServer::Status::ServiceUnavailable);
    if (asksFirst) {
        for (const QString &name : {u"first"_s, u"second"_s}) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(u"^_onReplyFinished\\(\\): Failed to load .*/%1: .*%2$"_s.arg(
                                     name, shown ? u"; showing the copy kept on disk"_s : QString())));
        }
    }
    QTest::failOnWarning(QRegularExpression(u"."_s));
    ImageCache after(diskFolder(), {});
    QCOMPARE(loadAndWait(after, first, {100, 100}), shown);
    QCOMPARE(loadAndWait(after, second, {100, 100}), shown);
    if (shown) {
        QCOMPARE(after.cachedImage(first, {100, 100}, 1.0).pixelColor(15, 15), QColor(Qt::red));
        QCOMPARE(after.cachedImage(second, {100, 100}, 1.0).pixelColor(15, 15), QColor(Qt::blue));
    }
}

void TestImageCache::revalidatesStaleCopies_data()
{
    QTest::addColumn<LoopbackPictureServer::Headers>("before");
    QTest::addColumn<QColor>("changedTo"); // invalid: unchanged
    QTest::addColumn<LoopbackPictureServer::Headers>("after");
    QTest::addColumn<QColor>("shown");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("conditional");

    const LoopbackPictureServer::Headers v1{{"ETag", "\"v1\""}, {"Cache-Control", "no-cache"}};
    const LoopbackPictureServer::Headers v2{{"ETag", "\"v2\""}, {"Cache-Control", "no-cache"}};
    const LoopbackPictureServer::Headers modified{{"Last-Modified", "Wed, 01 Jan 2020 00:00:00 GMT"},
                                          {"Cache-Control", "no-cache"}};
    QTest::addRow("fresh: used without asking") << fresh << QColor(Qt::blue) << fresh << QColor(Qt::red) << 1 << 0;
    QTest::addRow("same ETag: not modified") << v1 << QColor() << v1 << QColor(Qt::red) << 2 << 1;
    QTest::addRow("new ETag: the new picture") << v1 << QColor(Qt::blue) << v2 << QColor(Qt::blue) << 2 << 1;
    QTest::addRow("same Last-Modified: not modified") << modified << QColor() << modified << QColor(Qt::red) << 2 << 1;
}

void TestImageCache::revalidatesStaleCopies()
{
    QFETCH(LoopbackPictureServer::Headers, before);
    QFETCH(QColor, changedTo);
    QFETCH(LoopbackPictureServer::Headers, after);
    QFETCH(QColor, shown);
    QFETCH(int, requests);
    QFETCH(int, conditional);

    const QString name = u"revalidated-"_s + QString::fromLatin1(QTest::currentDataTag()).section(u':', 0, 0).replace(u' ', u'-');
    const QString url = m_server.url(name);
    m_server.addPicture(name, {30, 30}, Qt::red, before);
    {
        ImageCache first(diskFolder(), {});
        QVERIFY(loadAndWait(first, url, {100, 100}));
    }
    if (changedTo.isValid())
        m_server.addPicture(name, {30, 30}, changedTo, after);

    // A new start, so that nothing comes from memory.
    QTest::failOnWarning(QRegularExpression(u"."_s));
    ImageCache second(diskFolder(), {});
    QVERIFY(loadAndWait(second, url, {100, 100}));
    QCOMPARE(second.cachedImage(url, {100, 100}, 1.0).pixelColor(15, 15), shown);
    QCOMPARE(m_server.requests().count(name), requests);
    QCOMPARE(m_server.conditionalRequests().count(name), conditional);
}

void TestImageCache::dropsBrokenCopies_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QStringList>("logLines");

    const QString dropped = u"^_refuse\\(\\): Dropped the copy on disk of .*/broken: %1; fetching it again$"_s;
    const QString failed = u"^_onReplyFinished\\(\\): Failed to load .*/broken: "_s;
    QTest::addRow("garbage, server up") << Damage::garbage << true << QStringList{};
    QTest::addRow("cut short, server up") << Damage::truncated << true
                                          << QStringList{dropped.arg(u"Cut short \\(\\d+ of \\d+ bytes\\)"_s)};
    QTest::addRow("no picture, server up") << Damage::notAPicture << true << QStringList{dropped.arg(u".*"_s)};
    QTest::addRow("garbage, server stopped") << Damage::garbage << false << QStringList{failed};
    QTest::addRow("cut short, server stopped")
        << Damage::truncated << false << QStringList{dropped.arg(u"Cut short \\(\\d+ of \\d+ bytes\\)"_s), failed};
    QTest::addRow("no picture, server stopped") << Damage::notAPicture << false << QStringList{dropped.arg(u".*"_s), failed};
}

void TestImageCache::dropsBrokenCopies()
{
    QFETCH(Damage, damage);
    QFETCH(bool, serverUp);
    QFETCH(QStringList, logLines);

    // A fresh copy: it is trusted without asking the server, so the damage shows.
    auto server = std::make_unique<LoopbackPictureServer>();
    QVERIFY(server->isListening());
    const QImage picture = noisePicture(7, {200, 200});
    server->addPicture(u"broken"_s, picture, fresh);
    const QString url = server->url(u"broken"_s);
    {
        ImageCache first(diskFolder(), {});
        QVERIFY(loadAndWait(first, url, {200, 200}));
    }

    const QString file = diskFileOf(diskFolder(), url);
    QVERIFY(!file.isEmpty());
    QFile stored(file);
    switch (damage) {
    case Damage::garbage:
        QVERIFY(stored.open(QIODevice::ReadWrite));
        QVERIFY(stored.write(QByteArray(stored.size(), '\xA5')) > 0);
        break;
    case Damage::truncated:
        QVERIFY(stored.resize(stored.size() / 2));
        break;
    case Damage::notAPicture: {
        // A whole entry, as the cache writes it, that holds no picture.
        QNetworkDiskCache writer;
        writer.setCacheDirectory(diskFolder());
        QNetworkCacheMetaData metaData = writer.metaData(QUrl(url));
        QNetworkCacheMetaData::RawHeaderList headers = metaData.rawHeaders();
        headers.removeIf([](const auto &header) { return header.first.compare("Content-Length", Qt::CaseInsensitive) == 0; });
        metaData.setRawHeaders(headers);
        QIODevice *device = writer.prepare(metaData);
        QVERIFY(device);
        device->write("<html>Moved to the new shop</html>");
        writer.insert(device);
        break;
    }
    }
    stored.close();
    if (!serverUp)
        server.reset();

    for (const QString &line : std::as_const(logLines))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(line));
    ImageCache second(diskFolder(), {});
    QSignalSpy ready(&second, &ImageCache::imageReady);
    QSignalSpy failedSpy(&second, &ImageCache::imageFailed);
    second.load(url, {200, 200}, 1.0);
    QTRY_VERIFY(!ready.isEmpty() || !failedSpy.isEmpty());
    if (!serverUp) {
        QCOMPARE(failedSpy.size(), 1);
        QVERIFY(!isOnDisk(diskFolder(), url)); // not tried again and again
        return;
    }
    QCOMPARE(ready.size(), 1);
    QCOMPARE(second.cachedImage(url, {200, 200}, 1.0), picture.convertedTo(QImage::Format_RGB32));
    QCOMPARE(server->requests().count(u"broken"_s), 2);

    // Fetched again, it is whole on disk once more.
    server.reset();
    ImageCache third(diskFolder(), {});
    QVERIFY(loadAndWait(third, url, {100, 100}));
}

void TestImageCache::worksWithoutDiskFolder_data()
{
    QTest::addColumn<QString>("setUp");

    QTest::addRow("under a file") << u"file"_s;
    QTest::addRow("not writable") << u"read-only"_s;
    QTest::addRow("full") << u"full"_s;
}

void TestImageCache::worksWithoutDiskFolder()
{
    QFETCH(QString, setUp);

    QString folder;
    if (setUp == u"file"_s) {
        QFile blocker(m_disk->filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        folder = blocker.fileName() + u"/pictures"_s;
    } else if (setUp == u"read-only"_s) {
#ifdef Q_OS_UNIX
        if (geteuid() == 0)
            QSKIP("Folder permissions do not bind root");
#else
        QSKIP("Folder permissions are set here the Unix way");
#endif
        folder = diskFolder();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        folder = diskFolder();
    }
    // A full disk, as this process sees it: no file grows beyond a few KiB.
#ifdef Q_OS_UNIX
    std::optional<FileSizeLimit> full;
    if (setUp == u"full"_s)
        full.emplace(4096);
#else
    std::optional<int> full;
    if (setUp == u"full"_s)
        QSKIP("A full disk is made here with a Unix file size limit");
#endif

    // One line says so, however many pictures come.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^_reportWriteFailure\\(\\): Cannot keep pictures in .*pictures, "
                                            "they come from memory and the network: .+$"_s));
    QTest::failOnWarning(QRegularExpression(u"."_s));
    // Files of about 48 KiB each.
    const QImage second = noisePicture(31);
    m_server.addPicture(u"memory-a"_s, noisePicture(30), fresh);
    m_server.addPicture(u"memory-b"_s, second, fresh);
    ImageCache cache(folder, {});
    QVERIFY(loadAndWait(cache, m_server.url(u"memory-a"_s), {128, 128}));
    QVERIFY(loadAndWait(cache, m_server.url(u"memory-b"_s), {128, 128}));
    full.reset();
    QCOMPARE(cache.cachedImage(m_server.url(u"memory-b"_s), {128, 128}, 1.0), second.convertedTo(QImage::Format_RGB32));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestImageCache::makesDeletedFolderAgain()
{
    // The folder may be deleted at any time, also while the display runs.
    QTest::failOnWarning(QRegularExpression(u"."_s));
    m_server.addPicture(u"before-deletion"_s, {20, 20}, Qt::red, fresh);
    m_server.addPicture(u"after-deletion"_s, {20, 20}, Qt::blue, fresh);
    const QString before = m_server.url(u"before-deletion"_s);
    const QString after = m_server.url(u"after-deletion"_s);
    ImageCache cache(diskFolder(), {});
    QVERIFY(loadAndWait(cache, before, {50, 50}));
    QVERIFY(isOnDisk(diskFolder(), before));

    QVERIFY(QDir(diskFolder()).removeRecursively());
    QVERIFY(loadAndWait(cache, after, {50, 50}));
    QVERIFY(isOnDisk(diskFolder(), after));
}

void TestImageCache::evictsLeastRecentlyUsed()
{
    const QStringList names{u"lru-a"_s, u"lru-b"_s, u"lru-c"_s};
    QStringList urls;
    for (int i = 0; i < names.size(); ++i) {
        m_server.addPicture(names[i], noisePicture(quint32(20 + i)), fresh);
        urls.append(m_server.url(names[i]));
    }
    ImageCache::Limits limits;
    limits.diskBytes = LoopbackPictureServer::png(noisePicture(20)).size() * 5 / 2; // two files and a half

    {
        ImageCache cache(diskFolder(), limits);
        QVERIFY(loadAndWait(cache, urls[0], {64, 64}));
        QVERIFY(loadAndWait(cache, urls[1], {64, 64}));
    }
    // The first is older, the second less old.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 2; ++i) {
        QFile file(diskFileOf(diskFolder(), urls[i]));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(now.addSecs(-20 + i * 10), QFileDevice::FileModificationTime));
    }

    // The first is shown again (from disk), then a third comes: the second goes.
    ImageCache cache(diskFolder(), limits);
    QVERIFY(loadAndWait(cache, urls[0], {64, 64}));
    QCOMPARE(m_server.requests().count(names[0]), 1);
    QVERIFY(loadAndWait(cache, urls[2], {64, 64}));
    QVERIFY(isOnDisk(diskFolder(), urls[0]));
    QVERIFY(!isOnDisk(diskFolder(), urls[1]));
    QVERIFY(isOnDisk(diskFolder(), urls[2]));
}

void TestImageCache::dropsDamagedHeaders_data()
{
    QTest::addColumn<HeaderDamage>("damage");

    QTest::addRow("attribute count") << HeaderDamage::attributeCount;
    QTest::addRow("header count") << HeaderDamage::headerCount;
    QTest::addRow("header length") << HeaderDamage::headerLength;
    QTest::addRow("cut to 100 bytes") << HeaderDamage::cutShort;
}

void TestImageCache::dropsDamagedHeaders()
{
    QFETCH(HeaderDamage, damage);

    // Fresh copies: they are trusted without asking the server, so the damage shows.
    const QImage picture = noisePicture(41);
    m_server.addPicture(u"damaged"_s, picture, fresh);
    m_server.addPicture(u"healthy"_s, {30, 30}, Qt::green, fresh);
    const QString damaged = m_server.url(u"damaged"_s);
    const QString healthy = m_server.url(u"healthy"_s);
    const qsizetype requestsBefore = m_server.requests().count(u"damaged"_s);
    {
        ImageCache first(diskFolder(), {});
        QVERIFY(loadAndWait(first, damaged, {128, 128}));
    }
    const QString file = diskFileOf(diskFolder(), damaged);
    QVERIFY(!file.isEmpty());
    QVERIFY(damageHeader(file, damage));

    // A wait for bytes from disk would outlast the test; a healthy picture of
    // the same server waits behind the damaged one.
    ImageCache::Limits limits;
    limits.idleTimeout = 10min;
    limits.downloadDeadline = 10min;
    limits.downloadsPerHost = 1;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^_dropDamaged\\(\\): Dropped the damaged copy on disk of .*/damaged "
                                            "\\(.+\\): .+$"_s));
    QTest::failOnWarning(QRegularExpression(u"."_s));
    ImageCache second(diskFolder(), limits);
    QSignalSpy ready(&second, &ImageCache::imageReady);
    QSignalSpy failed(&second, &ImageCache::imageFailed);
    second.load(damaged, {128, 128}, 1.0);
    second.load(healthy, {30, 30}, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 10000);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(second.cachedImage(damaged, {128, 128}, 1.0), picture.convertedTo(QImage::Format_RGB32));
    QCOMPARE(second.cachedImage(healthy, {30, 30}, 1.0).pixelColor(15, 15), QColor(Qt::green));
    QCOMPARE(m_server.requests().count(u"damaged"_s), requestsBefore + 2);

    // Fetched again, it is whole on disk once more.
    ImageCache third(diskFolder(), {});
    QVERIFY(loadAndWait(third, damaged, {64, 64}));
    QCOMPARE(m_server.requests().count(u"damaged"_s), requestsBefore + 2);
}

void TestImageCache::evictsOnlyItsOwnFiles_data()
{
    QTest::addColumn<bool>("linked");

    QTest::addRow("folder of its own") << false;
    QTest::addRow("link to another folder") << true;
}

void TestImageCache::evictsOnlyItsOwnFiles()
{
    QFETCH(bool, linked);

    // Files of others in the cache folder, some where the cache keeps its own
    // and named much like them; older than any picture, and larger than the bound.
    const QString elsewhere = m_disk->filePath(u"elsewhere"_s);
    const QString folder = linked ? diskFolder() : elsewhere;
    if (linked) {
#ifdef Q_OS_UNIX
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, diskFolder()));
#else
        QSKIP("A link to a folder is made here the Unix way");
#endif
    }
    const QHash<QString, QByteArray> foreign{
        {u"old.d"_s, QByteArray(300 * 1024, 'o')},
        {u"sub/config.d"_s, QByteArray("size=large\n")},
        {u"data8/notes.d"_s, QByteArray("notes")},
        {u"data8/0/abcdefgh.d"_s, QByteArray(20 * 1024, 'a')},
        {u"data8/8/abcdefgh.d"_s, QByteArray("named and placed as the cache would")},
        {u"prepared/config.d"_s, QByteArray(20 * 1024, 'p')},
    };
    const QDateTime longAgo(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    for (auto it = foreign.cbegin(); it != foreign.cend(); ++it) {
        const QString path = QDir(elsewhere).filePath(it.key());
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(it.value()), it.value().size());
        QVERIFY(file.flush()); // else the write comes after the time
        QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }

    QStringList urls;
    for (int i = 0; i < 3; ++i) {
        const QString name = u"own-%1"_s.arg(i);
        m_server.addPicture(name, noisePicture(quint32(50 + i)), fresh);
        urls.append(m_server.url(name));
    }
    ImageCache::Limits limits;
    limits.diskBytes = LoopbackPictureServer::png(noisePicture(50)).size() * 5 / 2; // two files and a half
    ImageCache cache(folder, limits);
    QVERIFY(loadAndWait(cache, urls[0], {64, 64}));
    QVERIFY(loadAndWait(cache, urls[1], {64, 64}));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 2; ++i) {
        QFile file(diskFileOf(folder, urls[i]));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(now.addSecs(-20 + i * 10), QFileDevice::FileModificationTime));
    }

    // The third passes the bound: the cache's own oldest goes, nothing else.
    QVERIFY(loadAndWait(cache, urls[2], {64, 64}));
    QVERIFY(!isOnDisk(folder, urls[0]));
    QVERIFY(isOnDisk(folder, urls[1]));
    QVERIFY(isOnDisk(folder, urls[2]));
    for (auto it = foreign.cbegin(); it != foreign.cend(); ++it) {
        QFile file(QDir(elsewhere).filePath(it.key()));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(it.key()));
        QCOMPARE(file.readAll(), it.value());
    }
}


void TestImageCache::skipsWhatIsNoFile_data()
{
    QTest::addColumn<NoFile>("occupant");

#ifdef Q_OS_UNIX
    // Opened for reading, a pipe waits for a writer for good.
    QTest::addRow("named pipe") << NoFile::pipe;
    // Read, it never ends.
    QTest::addRow("link to /dev/zero") << NoFile::linkToDevice;
#endif
    QTest::addRow("folder") << NoFile::folder;
}

void TestImageCache::skipsWhatIsNoFile()
{
    QFETCH(NoFile, occupant);

    // A fresh copy is trusted without asking the server, so it is read from its place.
    m_server.addPicture(u"occupied"_s, {30, 30}, Qt::green, fresh);
    const QString url = m_server.url(u"occupied"_s);
    {
        ImageCache first(diskFolder(), {});
        QVERIFY(loadAndWait(first, url, {30, 30}));
    }
    const qsizetype requestsBefore = m_server.requests().count(u"occupied"_s);
    const QString file = diskFileOf(diskFolder(), url);
    QVERIFY(!file.isEmpty());
    QVERIFY(QFile::remove(file));
    const QByteArray path = QFile::encodeName(file);
    switch (occupant) {
    case NoFile::pipe:
#ifdef Q_OS_UNIX
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
#endif
        break;
    case NoFile::linkToDevice:
        QVERIFY(QFile::link(u"/dev/zero"_s, file));
        break;
    case NoFile::folder:
        QVERIFY(QDir().mkdir(file));
        break;
    }

    // One line says so, however often the picture is asked for; the screen
    // never waits on the place, and the picture comes from the server.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(u"_skipForeign(): Skipped the copy on disk of "_s + url + u" ("_s
                                    + QDir::toNativeSeparators(file) + u"): not a regular file; fetching it again"_s));
    QTest::failOnWarning(QRegularExpression(u"."_s));
    ImageCache cache(diskFolder(), {});
    for (const QSize bounds : {QSize(30, 30), QSize(20, 20)}) {
        QVERIFY(loadAndWait(cache, url, bounds));
        QCOMPARE(cache.cachedImage(url, bounds, 1.0).pixelColor(10, 10), QColor(Qt::green));
    }
    QCOMPARE(m_server.requests().count(u"occupied"_s), requestsBefore + 2);
    // What stands there is not the cache's to remove.
    const QFileInfo left(file);
    QVERIFY(left.exists() || left.isSymLink());
    QCOMPARE(left.isSymLink(), occupant == NoFile::linkToDevice);
    QCOMPARE(left.isDir(), occupant == NoFile::folder);
}

QTEST_MAIN(TestImageCache)
#include "tst_image_cache.moc"

/*
 * Runs the image cache against picture servers inside the test process and checks what it signals,
 * keeps, refuses and requests. A typical case puts an answer on a server, starts a load, waits in
 * the event loop for the ready or failed signal, then compares the cached picture and the byte and
 * request counts. Each case builds its own cache, while one server and its request log are shared
 * by the cases that don't need slow or endless answers; those start a raw server of their own.
 * Expected warnings have to be registered before the load that logs them, and spies connected
 * before it too.
 */
#include "kivo_customerapp/components/image_cache.h"

#include "picture_server.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Loads `url` and waits for the outcome; true when the picture became ready.
bool loadAndWait(ImageCache &cache, const QString &url, const QSize &bounds, qreal ratio = 1.0)
{
    // Both spies are connected before load(), so an outcome signalled early is not missed.
    QSignalSpy ready(&cache, &ImageCache::imageReady);
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    cache.load(url, bounds, ratio);
    // The wait ends on either signal, so a failure returns at once instead of using up the default
    // five seconds. A timeout also gives false, which is why callers expecting a refusal register
    // the warning as well: QTest fails a case whose ignored message never came.
    if (!QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }))
        return false;
    return !ready.isEmpty() && ready.constFirst().constFirst().toString() == url;
}

} // namespace

class TestImageCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A failing check in initTestCase() makes QTest skip the test functions, so a server without a
    // port gives one clear error instead of many timeouts.
    void initTestCase() { QVERIFY(m_server.isListening()); }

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
    void keepsRecentBytesWithinBound();
    void deadlineEndsTrickle();
    void trickleLeavesRoomForOthers();
    void endlessBodyStopsAtCap_data();
    void endlessBodyStopsAtCap();

private:
    // Lives as long as the test object, so files and logged requests carry over from case to case.
    // Exact request counts therefore need a file name that no other row uses.
    PictureServer m_server;
};

void TestImageCache::fitsPictureToBounds_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("bounds");
    QTest::addColumn<qreal>("ratio");
    // The size in real pixels, while the next column is that size divided by the picture's own
    // device pixel ratio.
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<QSizeF>("shownSize");

    QTest::addRow("larger, scaled down") << QSize(400, 200) << QSize(100, 100) << 1.0 << QSize(100, 50)
                                         << QSizeF(100, 50);
    QTest::addRow("taller, scaled down") << QSize(100, 400) << QSize(200, 200) << 1.0 << QSize(50, 200)
                                         << QSizeF(50, 200);
    // Pictures are only ever scaled down; one that is smaller than the bounds is not blown up.
    QTest::addRow("smaller, own size") << QSize(50, 30) << QSize(100, 100) << 1.0 << QSize(50, 30)
                                       << QSizeF(50, 30);
    QTest::addRow("exact fit") << QSize(100, 100) << QSize(100, 100) << 1.0 << QSize(100, 100)
                               << QSizeF(100, 100);
    // On a high-density screen a small picture keeps its pixels and its logical size.
    QTest::addRow("ratio 2, smaller") << QSize(100, 50) << QSize(400, 400) << 2.0 << QSize(100, 50)
                                      << QSizeF(100, 50);
    // Bounds count device pixels: 800x400 shrinks to 400x200 to fit 400x400, and at ratio 2 that
    // shows as 200x100.
    QTest::addRow("ratio 2, larger") << QSize(800, 400) << QSize(400, 400) << 2.0 << QSize(400, 200)
                                     << QSizeF(200, 100);
    // All 300x150 pixels fit the bounds and are kept, but shown one to one they would exceed the
    // 200x200 logical area that 400x400 stands for at ratio 2. The picture is shown 200 wide
    // instead, which gives it a ratio of 300 / 200 = 1.5.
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

    // Turns the row's tag into a file name that fits in an address: "larger, scaled down" becomes
    // "larger-scaled-down".
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
    m_server.addPicture(name, picture, Qt::red);
    ImageCache cache;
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
    // The payload is a valid picture, so only the scheme can be the reason for refusing it.
    QTest::addRow("data") << (u"data:image/png;base64,"_s
                              + QString::fromLatin1(PictureServer::png(PictureServer::picture({4, 4}, Qt::red)).toBase64()));
    QTest::addRow("ftp") << u"ftp://127.0.0.1/picture.png"_s;
    QTest::addRow("no scheme") << u"/picture.png"_s;
    QTest::addRow("empty") << QString();
}

void TestImageCache::refusesOtherSchemes()
{
    QFETCH(QString, url);

    // Earlier cases have already filled the shared log, so the check compares the count before and
    // after instead of expecting zero.
    const qsizetype requestsBefore = m_server.requests().size();
    ImageCache cache;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^load\\(\\): Refused address"_s));
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    cache.load(url, {100, 100}, 1.0);
    // QSignalSpy::wait() counts only signals that arrive while it waits. The refusal must
    // therefore be reported from the event loop, after load() has returned; a signal sent inside
    // load() would fail here.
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
    QTest::addRow("no picture") << QByteArray("<html>sorry</html>") << u"^_decode\\(\\): Refused picture "_s;
    // 60 bytes cover the PNG signature and header chunk (8 + 25 = 33), so the type and size can be
    // read, but the picture data breaks off.
    QTest::addRow("cut short") << PictureServer::png(PictureServer::picture({64, 64}, Qt::red)).left(60)
                               << u"^_decode\\(\\): Refused picture "_s;
}

void TestImageCache::retriesFailures()
{
    QFETCH(QByteArray, firstAnswer);
    QFETCH(QString, logLine);

    const QString name = u"flaky-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    // The shared server might still hold a file of this name, so the "not found" row removes it
    // explicitly.
    if (firstAnswer.isEmpty())
        m_server.remove(name);
    else
        m_server.addBytes(name, firstAnswer, "image/png");

    ImageCache cache;
    const QString url = m_server.url(name);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logLine));
    QVERIFY(!loadAndWait(cache, url, {50, 50}));
    QVERIFY(cache.cachedImage(url, {50, 50}, 1.0).isNull());
    // The bytes of a broken answer must not stay in memory either, or the second load would decode
    // them again instead of asking the server.
    QCOMPARE(cache.encodedBytes(), 0);

    // Nothing of the failure was kept: the next load asks the server again.
    m_server.addPicture(name, {20, 20}, Qt::blue);
    // The same cache object is used again on purpose: a new one could not show that the failure
    // was forgotten.
    QVERIFY(loadAndWait(cache, url, {50, 50}));
    QCOMPARE(cache.cachedImage(url, {50, 50}, 1.0).pixelColor(10, 10), QColor(Qt::blue));
    // One request for the failed load and one for the retry; a repeat made by the cache on its own
    // would raise the count.
    QCOMPARE(m_server.requests().count(name), 2);
}

void TestImageCache::refusesOversizedPictures_data()
{
    QTest::addColumn<QSize>("size");

    // One bit a pixel keeps these files small; decoded they would not be.
    QTest::addRow("too wide") << QSize(ImageCache::maxSide + 1, 1);
    QTest::addRow("too tall") << QSize(1, ImageCache::maxSide + 1);
    // 36 million pixels take 4.5 MB at one bit each, but 144 MB at the four bytes of a 32-bit
    // format.
    QTest::addRow("too many pixels") << QSize(6000, 6000);
}

void TestImageCache::refusesOversizedPictures()
{
    QFETCH(QSize, size);

    // Uniform one-bit rows compress to very little, so the download itself stays small and the
    // refusal comes from the decoding step, as the expected message shows.
    QImage huge(size, QImage::Format_Mono);
    huge.fill(0);
    const QString name = u"huge-%1x%2"_s.arg(size.width()).arg(size.height());
    m_server.addPicture(name, huge);

    ImageCache cache;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^_decode\\(\\): Refused picture .*: too large"_s));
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

    ImageCache cache;
    const QString url = m_server.url(name);
    // Registered only for the row that fails, since an expected warning that never comes would
    // fail the other row.
    if (!arrives)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^_onReplyFinished\\(\\): Failed to load "_s));
    QCOMPARE(loadAndWait(cache, url, {100, 100}), arrives);
    // The picture is filed under the address that was asked for, not under the redirect's target.
    if (arrives)
        QCOMPARE(cache.cachedImage(url, {100, 100}, 1.0).pixelColor(5, 5), QColor(Qt::green));
}

void TestImageCache::fetchesOnceForSeveralSizes()
{
    m_server.addPicture(u"shared"_s, {400, 400}, Qt::red);
    const QString url = m_server.url(u"shared"_s);
    ImageCache cache;
    QSignalSpy ready(&cache, &ImageCache::imageReady);
    cache.load(url, {100, 100}, 1.0);
    cache.load(url, {200, 200}, 1.0);
    // Repeats the first size while its request is still running. The three calls must share one
    // download and give two pictures, one for each distinct size.
    cache.load(url, {100, 100}, 1.0);
    // Checked before the event loop runs, so no answer can have come in yet.
    QCOMPARE(cache.requestsInFlight(), 1);
    QTRY_COMPARE(ready.size(), 2);
    QCOMPARE(cache.cachedImage(url, {100, 100}, 1.0).size(), QSize(100, 100));
    QCOMPARE(cache.cachedImage(url, {200, 200}, 1.0).size(), QSize(200, 200));
    QCOMPARE(m_server.requests().count(u"shared"_s), 1);
}

void TestImageCache::keepsRecentBytesWithinBound()
{
    // Noise does not compress, so each file is about 48 KiB.
    auto noise = [](quint32 seed) {
        QImage image(128, 128, QImage::Format_RGB888);
        for (int y = 0; y < image.height(); ++y) {
            uchar *line = image.scanLine(y);
            for (int x = 0; x < image.width() * 3; ++x) {
                // Unsigned arithmetic wraps, which makes the sequence the same on every run. The
                // top byte is used because the low bits of such a generator repeat after short
                // periods and would compress.
                seed = seed * 1664525u + 1013904223u;
                line[x] = uchar(seed >> 24);
            }
        }
        return image;
    };
    const QStringList names{u"noise-a"_s, u"noise-b"_s, u"noise-c"_s};
    for (int i = 0; i < names.size(); ++i)
        m_server.addPicture(names[i], noise(quint32(i + 1)));
    const qint64 fileSize = PictureServer::png(noise(1)).size();

    ImageCache::Limits limits;
    // Room for two and a half files: the spare half absorbs small differences in compressed size,
    // yet a third file cannot fit.
    limits.encodedBytes = fileSize * 2 + fileSize / 2; // two files
    // The newest picture stays even though it alone exceeds this limit, which is why 64 * 64 * 4 =
    // 16384 bytes are expected below.
    limits.decodedBytes = 1;                           // only the newest picture
    ImageCache cache(limits, nullptr);
    for (const QString &name : names)
        QVERIFY(loadAndWait(cache, m_server.url(name), {64, 64}));
    QVERIFY(cache.encodedBytes() <= limits.encodedBytes);
    QCOMPARE(cache.decodedBytes(), 64 * 64 * 4);
    QVERIFY(cache.cachedImage(m_server.url(names[0]), {64, 64}, 1.0).isNull());

    // The two most recent files are decoded again from memory, the oldest is fetched anew.
    for (const QString &name : {names[2], names[1], names[0]})
        QVERIFY(loadAndWait(cache, m_server.url(name), {32, 32}));
    QCOMPARE(m_server.requests().count(names[0]), 2);
    QCOMPARE(m_server.requests().count(names[1]), 1);
    QCOMPARE(m_server.requests().count(names[2]), 1);
}

void TestImageCache::deadlineEndsTrickle()
{
    RawPictureServer raw;
    QVERIFY(raw.isListening());
    ImageCache::Limits limits;
    limits.downloadDeadline = 1500ms; // the idle timeout never strikes: a byte comes every half second
    ImageCache cache(limits, nullptr);

    const QString url = raw.url(u"/trickle"_s);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^_onReplyFinished\\(\\): Failed to load .*/trickle: "
                                            "No complete answer within 1\\.5 s$"_s));
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    cache.load(url, {100, 100}, 1.0);
    // Waits well beyond the 1.5 s deadline, so a slow machine does not fail the case.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QCOMPARE(failed.constFirst().constFirst().toString(), url);
    // Shows that the answer had begun, so the deadline ended a running download and not a failed
    // connection.
    QVERIFY(raw.bytesSent() > 0);
    // The connection is given up, not left to trickle on.
    QTRY_COMPARE(raw.openRequests(), 0);
    QCOMPARE(cache.requestsInFlight(), 0);
}

void TestImageCache::trickleLeavesRoomForOthers()
{
    RawPictureServer raw;
    QVERIFY(raw.isListening());
    raw.setPicture(PictureServer::png(PictureServer::picture({40, 40}, Qt::red)));
    ImageCache::Limits limits;
    // Six trickling addresses, two at a time, take three rounds of about 1 s. The last address
    // thus queues for longer than the deadline and still has to succeed, so the deadline must not
    // run while an address is waiting.
    limits.downloadDeadline = 1s;
    ImageCache cache(limits, nullptr);

    QSignalSpy ready(&cache, &ImageCache::imageReady);
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    for (int i = 0; i < 6; ++i) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^_onReplyFinished\\(\\): Failed to load .*/trickle-%1: "_s.arg(i)));
        cache.load(raw.url(u"/trickle-%1"_s.arg(i)), {100, 100}, 1.0);
    }
    const QString valid = raw.url(u"/valid"_s);
    cache.load(valid, {100, 100}, 1.0);
    // Two of the seven addresses are fetched at once, and the other five wait.
    QCOMPARE(cache.requestsInFlight(), 2);
    QCOMPARE(cache.requestsQueued(), 5);

    // Its turn comes although every address before it trickles.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    QCOMPARE(ready.constFirst().constFirst().toString(), valid);
    QCOMPARE(failed.size(), 6);
    QCOMPARE(cache.cachedImage(valid, {100, 100}, 1.0).pixelColor(20, 20), QColor(Qt::red));
    QCOMPARE(raw.requests(), 7);
    // Measured by the server, so it confirms the limit of two independently of the cache's own
    // counters.
    QCOMPARE(raw.mostRequestsAtOnce(), 2);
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
    // 4 * 1024 * 1024 = 4194304, the figure spelled out in the expected message.
    limits.downloadBytes = 4 * 1024 * 1024;
    ImageCache cache(limits, nullptr);

    const QString url = raw.url(path);
    // One line says why, and nothing else is logged about it.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(u"_fetch(): Refused picture, larger than 4194304 bytes: "_s + url));
    // A message matched by ignoreMessage() is used up first, so this pattern, which fits any
    // warning with text, catches only further ones, such as a second line for the aborted reply.
    QTest::failOnWarning(QRegularExpression(u"."_s));
    QSignalSpy failed(&cache, &ImageCache::imageFailed);
    cache.load(url, {100, 100}, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.constFirst().constFirst().toString(), url);
    // The server must see its connection closed as well; the failed signal alone would not prove
    // that the download stopped.
    QTRY_COMPARE(raw.openRequests(), 0);
    QCOMPARE(cache.requestsInFlight(), 0);
    QCOMPARE(cache.decodedBytes(), 0);
}

// The class is declared in this source file, so the generated moc code is included after it, where
// the class is complete.
QTEST_MAIN(TestImageCache)
#include "tst_image_cache.moc"

/*
 * Builds small picture files in memory and checks what decodePicture makes of them for given
 * bounds and a given screen ratio. Helpers write PNG and JPEG bytes. Each _data slot turns them
 * into table rows, and QTest runs the slot of the same name once per row. One table lists what
 * must decode, with the expected pixel size, ratio, colour and format, and the other lists what
 * must come back as a null image with an error text.
 */
#include "kivo_customerapp/components/slideshow/picture_decoding.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// `size` in one `colour`, written as `format`.
QByteArray pictureFile(const QSize &size, const QColor &colour, const char *format)
{
    // RGB32 has no alpha channel, so an opaque colour gives a file without alpha, and the decoded
    // format can be told apart from that of a translucent one.
    QImage image(size, colour.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A fixture that cannot be written ends the whole run here, so it is not mistaken for a
    // decoder failure. QVERIFY would not compile in a function that returns a value.
    if (!writer.write(image))
        qFatal("Cannot write a %s fixture: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

// A JPEG of `size` as stored, which its Exif data says to show turned a
// quarter clockwise. (The writer would turn the pixels instead.)
QByteArray turnedJpeg(const QSize &size, const QColor &colour)
{
    // The TIFF part is 26 bytes: 8 of header, 2 for the entry count, 12 for the entry and 4 for
    // the next offset.
    const QByteArray tiff = QByteArray::fromHex("4d4d002a00000008" // big-endian, first directory at 8
                                                "0001"             // one entry:
                                                "011200030000000100060000" // orientation 6
                                                "00000000");       // no next directory
    const QByteArray exif = QByteArray("Exif", 4) + QByteArray(2, '\0') + tiff;
    QByteArray segment = QByteArray::fromHex("ffe1");
    // The segment length is big-endian and counts its own two bytes but not the ffe1 marker. Here
    // exif is 6 + 26 = 32 bytes, so 34 is written, as 00 22.
    segment.append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xff)).append(exif);
    QByteArray bytes = pictureFile(size, colour, "jpeg");
    return bytes.insert(2, segment); // after the start of image
}

// One bit a pixel keeps the file small; decoded it would not be.
QByteArray hugePng(const QSize &size)
{
    QImage image(size, QImage::Format_Mono);
    // In a new Mono image index 0 is black, which is the colour the "largest allowed" row expects.
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// JPEG is lossy: a plain colour comes back close, not equal.
bool isNear(const QColor &a, const QColor &b)
{
    // Each colour channel may be off by up to 6, but alpha must match exactly.
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6
        && std::abs(a.blue() - b.blue()) <= 6 && a.alpha() == b.alpha();
}

} // namespace

class TestPictureDecoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesForThePage_data();
    void decodesForThePage();
    void refusesWhatIsNoPicture_data();
    void refusesWhatIsNoPicture();
};

void TestPictureDecoding::decodesForThePage_data()
{
    // The values streamed into a row must match these column types exactly, so a ratio is written
    // 1.0, not 1.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("bounds");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<qreal>("shownRatio");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QImage::Format>("format");

    const QColor red(Qt::red);
    const QColor halfBlue(0, 0, 255, 128);
    const auto opaque = QImage::Format_RGB32;
    QTest::addRow("PNG smaller, own size") << pictureFile({50, 30}, red, "png") << QSize(100, 100) << 1.0
                                           << QSize(50, 30) << 1.0 << red << opaque;
    QTest::addRow("PNG wider, scaled down") << pictureFile({400, 200}, red, "png") << QSize(100, 100) << 1.0
                                            << QSize(100, 50) << 1.0 << red << opaque;
    QTest::addRow("PNG taller, scaled down") << pictureFile({100, 400}, red, "png") << QSize(200, 200) << 1.0
                                             << QSize(50, 200) << 1.0 << red << opaque;
    QTest::addRow("PNG with alpha") << pictureFile({40, 40}, halfBlue, "png") << QSize(100, 100) << 1.0
                                    << QSize(40, 40) << 1.0 << halfBlue << QImage::Format_ARGB32_Premultiplied;
    // The scale is the smaller of 400/1600 and 400/1200, a quarter, which gives 400x300.
    QTest::addRow("JPEG larger, scaled down") << pictureFile({1600, 1200}, red, "jpeg") << QSize(400, 400) << 1.0
                                              << QSize(400, 300) << 1.0 << red << opaque;
    // Stored lying on its side, shown upright as the file says.
    QTest::addRow("JPEG turned by its file")
        << turnedJpeg({200, 100}, red) << QSize(50, 50) << 1.0
        << QSize(25, 50) << 1.0 << red << opaque;
    // On a high-density screen a small picture keeps its pixels and its logical size.
    QTest::addRow("ratio 2, smaller") << pictureFile({100, 50}, red, "png") << QSize(400, 400) << 2.0
                                      << QSize(100, 50) << 1.0 << red << opaque;
    // Bounds count device pixels: 800x400 shrinks to 400x200 to fit them, and at ratio 2 it shows
    // as 200x100 logical.
    QTest::addRow("ratio 2, larger") << pictureFile({800, 400}, red, "png") << QSize(400, 400) << 2.0
                                     << QSize(400, 200) << 2.0 << red << opaque;
    // The bounds are 200 logical pixels wide here. The picture fits without scaling, and 300 / 200
    // = 1.5 makes it fill that width; ratio 2 would show it only 150 wide.
    QTest::addRow("ratio 2, between") << pictureFile({300, 150}, red, "png") << QSize(400, 400) << 2.0
                                      << QSize(300, 150) << 1.5 << red << opaque;
    QTest::addRow("largest allowed") << hugePng({maxPictureSide, 1}) << QSize(maxPictureSide, 100) << 1.0
                                     << QSize(maxPictureSide, 1) << 1.0 << QColor(Qt::black) << opaque;
}

void TestPictureDecoding::decodesForThePage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, bounds);
    QFETCH(qreal, ratio);
    QFETCH(QSize, pixels);
    QFETCH(qreal, shownRatio);
    QFETCH(QColor, colour);
    QFETCH(QImage::Format, format);

    const DecodedPicture decoded = decodePicture(bytes, bounds, ratio);
    // The error comes first because a failing check leaves the function, so the decoder's own
    // message is what gets printed.
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.image.size(), pixels);
    QCOMPARE(decoded.image.devicePixelRatio(), shownRatio);
    QCOMPARE(decoded.image.format(), format);
    // The size has been compared by now, so the middle lies inside the image. It is also away from
    // the edges, where scaling may blend.
    const QColor middle = decoded.image.pixelColor(pixels.width() / 2, pixels.height() / 2);
    QVERIFY2(isNear(middle, colour), qPrintable(middle.name(QColor::HexArgb)));
}

void TestPictureDecoding::refusesWhatIsNoPicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // a pattern

    const QByteArray png = pictureFile({64, 64}, Qt::red, "png");
    const QByteArray jpeg = pictureFile({64, 64}, Qt::red, "jpeg");
    QTest::addRow("nothing") << QByteArray() << u".+"_s;
    QTest::addRow("a web page") << QByteArray("<html>Moved to the new shop</html>") << u".+"_s;
    // A PNG signature and header chunk take 33 bytes, so 60 keep the dimensions readable while the
    // pixel data is incomplete.
    QTest::addRow("PNG cut short") << png.left(60) << u".+"_s;
    QTest::addRow("JPEG cut in its header") << jpeg.left(20) << u".+"_s;
    QTest::addRow("PNG of noise after its header") << (png.left(33) + QByteArray(4096, '\xA5')) << u".+"_s;
    // The patterns spell out 8193, so they hold only while maxPictureSide is 8192 and must change
    // with it. The anchors demand the whole message, and the brackets are escaped to match
    // literally.
    QTest::addRow("too wide") << hugePng({maxPictureSide + 1, 1}) << u"^too large \\(8193x1\\)$"_s;
    QTest::addRow("too tall") << hugePng({1, maxPictureSide + 1}) << u"^too large \\(1x8193\\)$"_s;
    // Both sides are within the limit, so the total of 36 million pixels is what must be refused;
    // at four bytes each they would take 144 MB.
    QTest::addRow("too many pixels") << hugePng({6000, 6000}) << u"^too large \\(6000x6000\\)$"_s;
}

void TestPictureDecoding::refusesWhatIsNoPicture()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);

    // These bounds are ordinary, and an 8193x1 picture could be scaled into them, so the size
    // limits have to apply to the picture as stored.
    const DecodedPicture decoded = decodePicture(bytes, {1920, 1080}, 1.0);
    QVERIFY(decoded.image.isNull());
    QVERIFY2(QRegularExpression(error).match(decoded.error).hasMatch(), qPrintable(decoded.error));
}

// QImage works without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestPictureDecoding)
#include "tst_picture_decoding.moc"

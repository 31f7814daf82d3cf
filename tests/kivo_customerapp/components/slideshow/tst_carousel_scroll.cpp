// Where the carousel's pictures land, and when one frame may be made by
// moving the last one's pixels, at display scales 1, 1.25, 1.5 and 2 and at
// positions between device pixels. The frames on screen themselves are
// checked by tst_slide_frames.
#include "kivo_customerapp/components/slideshow/carousel_scroll.h"

#include <QHash>
#include <QTest>

#include <optional>

namespace {

constexpr QSizeF page(640, 360);

using Pictures = QHash<qint64, QImage>; // by page

// An opaque picture of `pixels` decoded for a display at `ratio`.
QImage picture(QSize pixels, qreal ratio, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(pixels, format);
    image.fill(Qt::darkCyan);
    image.setDevicePixelRatio(ratio);
    return image;
}

// The frame the show paints at `position`: the pictures it has of the pages in view.
QList<PlacedPicture> frame(qreal position, const Pictures &pictures, qreal ratio)
{
    QList<PlacedPicture> placed;
    for (qint64 number : pagesInView(position)) {
        if (pictures.contains(number))
            placed.append(placePicture(number, pictures.value(number), position, page, ratio));
    }
    return placed;
}

// Whether `logical` lies on a device pixel at `ratio`.
bool onDevicePixel(qreal logical, qreal ratio)
{
    return qFuzzyIsNull(logical * ratio - std::round(logical * ratio));
}

} // namespace

namespace QTest {
template<>
char *toString(const std::optional<int> &distance)
{
    return distance ? QTest::toString(*distance) : qstrdup("none");
}
} // namespace QTest

class TestCarouselScroll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pagesInView_data();
    void pagesInView();
    void placePicture_data();
    void placePicture();
    void opaqueCover_data();
    void opaqueCover();
    void scrollDistance_data();
    void scrollDistance();
};

void TestCarouselScroll::pagesInView_data()
{
    QTest::addColumn<qreal>("position");
    QTest::addColumn<QList<qint64>>("pages");

    QTest::addRow("at rest on the first page") << 0.0 << QList<qint64>{0};
    QTest::addRow("at rest further on") << 3.0 << QList<qint64>{3};
    QTest::addRow("at rest before the first") << -1.0 << QList<qint64>{-1};
    QTest::addRow("mid-slide") << 0.5 << QList<qint64>{0, 1};
    QTest::addRow("just short of a page") << 2.999 << QList<qint64>{2, 3};
    QTest::addRow("dragged back past the first") << -0.25 << QList<qint64>{-1, 0};
}

void TestCarouselScroll::pagesInView()
{
    QFETCH(qreal, position);
    QFETCH(QList<qint64>, pages);
    QCOMPARE(::pagesInView(position), pages);
}

void TestCarouselScroll::placePicture_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<qreal>("position");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QRectF>("target");
    QTest::addColumn<bool>("scaled");
    QTest::addColumn<QRect>("devicePixels"); // empty unless drawn pixel for pixel

    QTest::addRow("1, centred at rest") << qint64(0) << 0.0 << 1.0 << picture({400, 200}, 1.0)
                                        << QRectF(120, 80, 400, 200) << false << QRect(120, 80, 400, 200);
    QTest::addRow("1.25, centred at rest") << qint64(0) << 0.0 << 1.25 << picture({500, 250}, 1.25)
                                           << QRectF(120, 80, 400, 200) << false << QRect(150, 100, 500, 250);
    // The centre lies half a device pixel off: the picture takes the next device pixel away from zero.
    QTest::addRow("1.5, odd pixel counts") << qint64(0) << 0.0 << 1.5 << picture({603, 303}, 1.5)
                                           << QRectF(179 / 1.5, 119 / 1.5, 402, 202) << false
                                           << QRect(179, 119, 603, 303);
    // 561.024 logical pixels in, 701.28 device pixels: the nearest is 701.
    QTest::addRow("1.25, mid-slide between device pixels")
        << qint64(1) << 0.1234 << 1.25 << picture({800, 450}, 1.25) << QRectF(701 / 1.25, 0, 640, 360) << false
        << QRect(701, 0, 800, 450);
    // -(0.1234 * 640) * 1.5 = -118.464 device pixels: the nearest is -118.
    QTest::addRow("1.5, mid-slide between device pixels")
        << qint64(0) << 0.1234 << 1.5 << picture({960, 540}, 1.5) << QRectF(-118 / 1.5, 0, 640, 360) << false
        << QRect(-118, 0, 960, 540);
    QTest::addRow("1.5, before the first page") << qint64(-1) << -0.5 << 1.5 << picture({960, 540}, 1.5)
                                                << QRectF(-320, 0, 640, 360) << false << QRect(-480, 0, 960, 540);
    QTest::addRow("2, a page further on") << qint64(3) << 2.25 << 2.0 << picture({1000, 500}, 2.0)
                                          << QRectF(480 + 70, 55, 500, 250) << false << QRect(1100, 110, 1000, 500);
    // A picture decoded for an older, larger page is scaled down to fit this one.
    QTest::addRow("decoded for a larger page") << qint64(0) << 0.0 << 1.0 << picture({1280, 640}, 1.0)
                                               << QRectF(0, 20, 640, 320) << true << QRect();
    QTest::addRow("1.5, decoded for a larger page") << qint64(0) << 0.0 << 1.5 << picture({1920, 1080}, 1.5)
                                                    << QRectF(0, 0, 640, 360) << true << QRect();
    // Decoded for another scale: its own size in logical pixels, but not pixel for pixel.
    QTest::addRow("decoded at another scale") << qint64(0) << 0.0 << 1.5 << picture({400, 200}, 1.0)
                                              << QRectF(120, 80, 400, 200) << false << QRect();
}

void TestCarouselScroll::placePicture()
{
    QFETCH(qint64, number);
    QFETCH(qreal, position);
    QFETCH(qreal, ratio);
    QFETCH(QImage, image);
    QFETCH(QRectF, target);
    QFETCH(bool, scaled);
    QFETCH(QRect, devicePixels);

    const PlacedPicture placed = ::placePicture(number, image, position, page, ratio);
    QCOMPARE(placed.page, number);
    QCOMPARE(placed.image.cacheKey(), image.cacheKey());
    QCOMPARE(placed.target, target);
    QCOMPARE(placed.scaled, scaled);
    QCOMPARE(placed.pixelForPixel, !devicePixels.isNull());
    QCOMPARE(placed.devicePixels, devicePixels);
    // Every edge of a picture drawn pixel for pixel lies on a device pixel,
    // so a slide can move it along without resampling.
    if (placed.pixelForPixel) {
        QVERIFY(onDevicePixel(placed.target.left(), ratio));
        QVERIFY(onDevicePixel(placed.target.top(), ratio));
        QVERIFY(onDevicePixel(placed.target.right(), ratio));
        QVERIFY(onDevicePixel(placed.target.bottom(), ratio));
    }
}

void TestCarouselScroll::opaqueCover_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QRect>("cover");

    QTest::addRow("opaque, on whole logical pixels") << 1.0 << picture({400, 200}, 1.0) << QRect(120, 80, 400, 200);
    QTest::addRow("1.25, on whole logical pixels") << 1.25 << picture({500, 250}, 1.25) << QRect(120, 80, 400, 200);
    // 119.33 .. 521.33 by 79.33 .. 281.33: the part-covered logical pixels at the edges are left to the fill.
    QTest::addRow("1.5, edges inside logical pixels")
        << 1.5 << picture({603, 303}, 1.5) << QRect(QPoint(120, 80), QPoint(520, 280));
    QTest::addRow("with an alpha channel") << 1.0 << picture({400, 200}, 1.0, QImage::Format_ARGB32) << QRect();
    QTest::addRow("scaled") << 1.0 << picture({1280, 720}, 1.0) << QRect();
    QTest::addRow("decoded at another scale") << 1.5 << picture({400, 200}, 1.0) << QRect();
}

void TestCarouselScroll::opaqueCover()
{
    QFETCH(qreal, ratio);
    QFETCH(QImage, image);
    QFETCH(QRect, cover);
    QCOMPARE(::opaqueCover(::placePicture(0, image, 0.0, page, ratio)), cover);
}

void TestCarouselScroll::scrollDistance_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<qreal>("from");
    QTest::addColumn<Pictures>("fromPictures");
    QTest::addColumn<qreal>("to");
    QTest::addColumn<Pictures>("toPictures");
    QTest::addColumn<std::optional<int>>("distance"); // logical pixels; none: paint the whole frame

    const auto full = [](qreal ratio) { return picture((page * ratio).toSize(), ratio); };
    const std::optional<int> none;
    const qreal pixel = 1.0 / page.width(); // one logical pixel, in pages

    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
        const Pictures both{{0, full(ratio)}, {1, full(ratio)}};
        QTest::addRow("%g, a quarter page from rest", ratio) << ratio << 0.0 << both << 0.25 << both
                                                             << std::optional<int>(-160);
        QTest::addRow("%g, back a quarter page to rest", ratio) << ratio << 0.25 << both << 0.0 << both
                                                                << std::optional<int>(160);
        // The pages stand between device pixels before and after; eight
        // logical pixels are whole device pixels at each scale.
        QTest::addRow("%g, eight logical pixels between device pixels", ratio)
            << ratio << 0.1234 << both << 0.1234 + 8 * pixel << both << std::optional<int>(-8);
        // The page leaving the view moves out of it, the page coming to rest fills it.
        QTest::addRow("%g, the last step of a slide", ratio) << ratio << 0.9 << both << 1.0 << both
                                                             << std::optional<int>(-64);
        QTest::addRow("%g, empty pages", ratio) << ratio << 0.25 << Pictures() << 0.5 << Pictures()
                                                << std::optional<int>(0);
    }

    // Steps of 12.5, 1.25 and 1.5 device pixels, and at 2 one device pixel
    // that is half a logical one: the window system copies none of them.
    const struct
    {
        const char *name;
        qreal ratio;
        qreal step; // logical pixels
    } uneven[] = {{"1.25, ten logical pixels", 1.25, 10},
                  {"1.25, one logical pixel", 1.25, 1},
                  {"1.5, one logical pixel", 1.5, 1},
                  {"2, half a logical pixel", 2.0, 0.5}};
    for (const auto &[name, ratio, step] : uneven) {
        const Pictures both{{0, full(ratio)}, {1, full(ratio)}};
        QTest::newRow(name) << ratio << 0.1234 << both << 0.1234 + step * pixel << both << none;
    }
    {
        const Pictures same{{0, full(1.25)}, {1, full(1.25)}};
        QTest::addRow("1.25, four logical pixels are five device pixels")
            << 1.25 << 0.3 << same << 0.3 + 4 * pixel << same << std::optional<int>(-4);
    }
    {
        // 305 and 300 device pixels wide: the wider picture moves five device
        // pixels, the narrower one six (four logical pixels).
        const Pictures apart{{0, picture({305, 300}, 1.5)}, {1, picture({300, 300}, 1.5)}};
        QTest::addRow("1.5, two pictures rounding apart")
            << 1.5 << 0.3 << apart << 0.3 + 4 * pixel << apart << none;
        const Pictures together{{0, picture({306, 300}, 1.5)}, {1, picture({300, 300}, 1.5)}};
        QTest::addRow("1.5, two pictures rounding together")
            << 1.5 << 0.3 << together << 0.3 + 4 * pixel << together << std::optional<int>(-4);
    }
    {
        const QImage first = full(1.0);
        const QImage second = full(1.0);
        // Its pixels were on screen; moved along they would stay.
        QTest::addRow("a picture gone from a page in view")
            << 1.0 << 0.25 << Pictures{{0, first}, {1, second}} << 0.5 << Pictures{{1, second}} << none;
        // It comes into the part that is moved, not the strip that is painted.
        QTest::addRow("a picture arriving in view")
            << 1.0 << 0.25 << Pictures{{0, first}} << 0.5 << Pictures{{0, first}, {1, second}} << none;
        QTest::addRow("another picture for a page") << 1.0 << 0.25 << Pictures{{0, first}, {1, second}} << 0.5
                                                    << Pictures{{0, full(1.0)}, {1, second}} << none;
    }
    {
        const Pictures scaled{{0, picture({1280, 720}, 1.0)}, {1, full(1.0)}};
        QTest::addRow("a picture drawn scaled") << 1.0 << 0.25 << scaled << 0.5 << scaled << none;
        const Pictures otherScale{{0, full(1.0)}, {1, full(1.0)}};
        QTest::addRow("pictures decoded at another scale") << 1.5 << 0.25 << otherScale << 0.5 << otherScale << none;
    }
}

void TestCarouselScroll::scrollDistance()
{
    QFETCH(qreal, ratio);
    QFETCH(qreal, from);
    QFETCH(Pictures, fromPictures);
    QFETCH(qreal, to);
    QFETCH(Pictures, toPictures);
    QFETCH(std::optional<int>, distance);

    const QSize area = (page * ratio).toSize();
    QCOMPARE(::scrollDistance(frame(from, fromPictures, ratio), frame(to, toPictures, ratio), area, ratio), distance);
}

QTEST_APPLESS_MAIN(TestCarouselScroll)
#include "tst_carousel_scroll.moc"

// What a slide puts on screen, frame by frame: the window's own pixels (the
// backing store the window system shows) must equal a whole repaint of the
// window at every position, however the show gets there. Run at scale 1 and,
// as a second test, at scale 1.5 (QT_SCALE_FACTOR).
#include "kivo_customerapp/components/slideshow/image_cache.h"
#include "kivo_customerapp/components/slideshow/image_carousel.h"

#include "tests/support/loopback_picture_server.h"

#include <QDir>
#include <QEasingCurve>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr QSize pageSize(720, 300);   // logical; holds the show's device pixels at scale 1.5
constexpr QSize showSize(300, 120);
constexpr QRgb pageColor = 0xFFD5DFE6;

// Stripes of one to three pixels in changing colours over a gradient: a
// picture one pixel off shows.
QImage stripes(const QSize &size, int hue)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, QColor::fromHsv(hue, 255, 255));
    gradient.setColorAt(1, QColor::fromHsv((hue + 120) % 360, 255, 90));
    painter.fillRect(image.rect(), gradient);
    for (int x = 0, i = 0; x < size.width(); x += 1 + i % 3, ++i) {
        if (i % 2)
            painter.fillRect(QRect(x, 0, 1, size.height()), QColor::fromHsv((hue + i * 23) % 360, 200, 120 + i % 100));
    }
    return image;
}

// The positions a slide's frames show at 60 frames a second, as the show's own animation eases.
QList<qreal> slidePositions(qreal from, qreal to)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    QList<qreal> positions;
    for (int ms = 16; ms < 800; ms += 16)
        positions.append(from + (to - from) * curve.valueForProgress(ms / 800.0));
    positions.append(to);
    return positions;
}

// Paints and flushes what is due, as the event loop does before the next frame.
void flushFrame()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

QImage plain(QImage image)
{
    image.setDevicePixelRatio(1.0);
    return image.convertToFormat(QImage::Format_RGB32);
}

// The window's pixels as it shows them (at most its logical size in device
// pixels: the offscreen platform's grab is cut there).
QImage onScreen(QWidget &window)
{
    return plain(window.screen()->grabWindow(window.winId()).toImage());
}

// The window painted whole from scratch, cut like onScreen().
QImage wholeRepaint(QWidget &window, const QSize &cut)
{
    return plain(window.grab().toImage()).copy(QRect(QPoint(), cut));
}

class PaintRecorder : public QObject
{
public:
    QList<QRegion> regions;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent *>(event)->region());
        return false;
    }
};

} // namespace

class TestSlideFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void framesEqualWholeRepaint_data();
    void framesEqualWholeRepaint();
    void paintsOnlyTheStripComingIntoView();
    void emptyPagesPaintNothing();
    void pictureArrivingMidSlideIsShown();
    void resizeMidSlideRepaintsWhole();

private:
    // A page in the page colour with a show of `urls` at `at`, shown and with its pictures ready.
    bool showPage(const QStringList &urls, const QPoint &at = {}, int ready = 2);
    // Moves the show through `positions`, comparing every frame with a whole repaint.
    void slideAndCompare(const QList<qreal> &positions);

    LoopbackPictureServer m_server;
    QTemporaryDir m_disk;
    std::unique_ptr<ImageCache> m_cache;
    std::unique_ptr<QWidget> m_page;
    ImageCarousel *m_show = nullptr;
};

void TestSlideFrames::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_server.isListening());
    QVERIFY(m_disk.isValid());
    m_server.addPicture(u"first"_s, stripes({900, 360}, 10));
    m_server.addPicture(u"second"_s, stripes({900, 360}, 200));
    m_server.addPicture(u"narrow"_s, stripes({500, 360}, 90));
    m_server.addPicture(u"low"_s, stripes({900, 200}, 300));
    m_server.addPicture(u"small"_s, stripes({100, 60}, 150));
}

bool TestSlideFrames::showPage(const QStringList &urls, const QPoint &at, int ready)
{
    m_show = nullptr;
    m_page.reset();
    m_cache = std::make_unique<ImageCache>(m_disk.filePath(u"pictures"_s), ImageCache::Limits{});
    m_page = std::make_unique<QWidget>();
    QPalette palette = m_page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(pageColor));
    m_page->setPalette(palette);
    m_page->setAutoFillBackground(true);
    m_page->resize(pageSize);
    m_show = new ImageCarousel(m_cache.get(), m_page.get());
    m_show->setAdvanceInterval(1h);
    m_show->setImages(urls);
    m_show->setGeometry(QRect(at, showSize));
    m_page->show();
    if (!QTest::qWaitForWindowExposed(m_page.get()))
        return false;
    for (int page = 0; page < ready; ++page) {
        if (!QTest::qWaitFor([&] { return m_show->isPictureReady(page); }))
            return false;
    }
    flushFrame();
    return true;
}

void TestSlideFrames::slideAndCompare(const QList<qreal> &positions)
{
    for (qreal position : positions) {
        m_show->setPosition(position);
        flushFrame();
        const QImage shown = onScreen(*m_page);
        const QImage whole = wholeRepaint(*m_page, shown.size());
        if (shown != whole) {
            const QString name = QDir::temp().filePath(u"tst_slide_frames-%1"_s.arg(position));
            shown.save(name + u"-shown.png"_s);
            whole.save(name + u"-whole.png"_s);
            QRect differing;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    if (shown.pixel(x, y) != whole.pixel(x, y))
                        differing |= QRect(x, y, 1, 1);
                }
            }
            QFAIL(qPrintable(u"At position %1 the screen differs from a whole repaint in %2,%3 %4x%5 (%6-*.png)"_s
                                 .arg(position)
                                 .arg(differing.x())
                                 .arg(differing.y())
                                 .arg(differing.width())
                                 .arg(differing.height())
                                 .arg(name)));
        }
    }
}

void TestSlideFrames::framesEqualWholeRepaint_data()
{
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QPoint>("at"); // the show's place on the page
    QTest::addColumn<qreal>("from");
    QTest::addColumn<qreal>("to");
    QTest::addColumn<int>("ready"); // pages whose pictures arrive

    const QStringList pair{u"first"_s, u"second"_s};
    QTest::addRow("pictures filling the page") << pair << QPoint() << 0.0 << 1.0 << 2;
    QTest::addRow("at an odd place on the page") << pair << QPoint(151, 7) << 0.0 << 1.0 << 2;
    QTest::addRow("dragged back") << pair << QPoint() << 1.0 << 0.0 << 2;
    QTest::addRow("far along the pages") << pair << QPoint() << 41.0 << 42.0 << 2;
    QTest::addRow("centred differently") << QStringList{u"narrow"_s, u"low"_s} << QPoint() << 0.0 << 1.0 << 2;
    QTest::addRow("smaller than the page") << QStringList{u"small"_s, u"first"_s} << QPoint(3, 0) << 0.0 << 1.0 << 2;
    QTest::addRow("one picture") << QStringList{u"first"_s} << QPoint() << 0.0 << 1.0 << 1;
    QTest::addRow("next picture missing") << QStringList{u"first"_s, u"missing"_s} << QPoint() << 0.0 << 1.0 << 1;
}

void TestSlideFrames::framesEqualWholeRepaint()
{
    QFETCH(QStringList, pictures);
    QFETCH(QPoint, at);
    QFETCH(qreal, from);
    QFETCH(qreal, to);
    QFETCH(int, ready);

    if (pictures.contains(u"missing"_s))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^_onReplyFinished\\(\\): Failed to load .*missing"_s));
    QStringList urls;
    for (const QString &name : std::as_const(pictures))
        urls.append(m_server.url(name));
    QVERIFY(showPage(urls, at, 0));
    m_show->setPosition(from);
    for (qint64 page = qint64(std::min(from, to)); page < qint64(std::min(from, to)) + ready; ++page)
        QTRY_VERIFY(m_show->isPictureReady(page));
    flushFrame();
    QCOMPARE(onScreen(*m_page), wholeRepaint(*m_page, onScreen(*m_page).size()));

    slideAndCompare(slidePositions(from, to));
}

void TestSlideFrames::paintsOnlyTheStripComingIntoView()
{
    QVERIFY(showPage({m_server.url(u"first"_s), m_server.url(u"second"_s)}));
    PaintRecorder recorder;
    m_show->installEventFilter(&recorder);

    // Six logical pixels a frame: whole device pixels at scale 1 and 1.5.
    for (int step = 1; step <= 10; ++step) {
        recorder.regions.clear();
        m_show->setPosition(qreal(6 * step) / showSize.width());
        flushFrame();
        QCOMPARE(recorder.regions, QList<QRegion>{QRegion(showSize.width() - 6, 0, 6, showSize.height())});
    }
    m_show->removeEventFilter(&recorder);
}

void TestSlideFrames::emptyPagesPaintNothing()
{
    QVERIFY(showPage({}, {}, 0));
    PaintRecorder recorder;
    m_show->installEventFilter(&recorder);
    const QImage before = onScreen(*m_page);
    for (qreal position : slidePositions(0, 1)) {
        m_show->setPosition(position);
        flushFrame();
    }
    QCOMPARE(recorder.regions, QList<QRegion>());
    QCOMPARE(onScreen(*m_page), before);
    QCOMPARE(onScreen(*m_page), wholeRepaint(*m_page, before.size()));
    m_show->removeEventFilter(&recorder);
}

void TestSlideFrames::pictureArrivingMidSlideIsShown()
{
    m_server.addPicture(u"late-first"_s, stripes({900, 360}, 40));
    m_server.addPicture(u"late-second"_s, stripes({900, 360}, 260));
    m_server.hold();
    QVERIFY(showPage({m_server.url(u"late-first"_s), m_server.url(u"late-second"_s)}, {}, 0));
    const QList<qreal> positions = slidePositions(0, 1);
    slideAndCompare(positions.mid(0, 20));
    const QImage empty = onScreen(*m_page);

    m_server.release();
    QTRY_VERIFY(m_show->isPictureReady(0) && m_show->isPictureReady(1));
    flushFrame();
    QVERIFY(onScreen(*m_page) != empty);
    QCOMPARE(onScreen(*m_page), wholeRepaint(*m_page, empty.size()));
    slideAndCompare(positions.mid(20));
}

void TestSlideFrames::resizeMidSlideRepaintsWhole()
{
    QVERIFY(showPage({m_server.url(u"first"_s), m_server.url(u"second"_s)}));
    const QList<qreal> positions = slidePositions(0, 1);
    slideAndCompare(positions.mid(0, 10));

    m_show->resize(showSize + QSize(60, 20));
    QTRY_VERIFY(m_show->isPictureReady(0) && m_show->isPictureReady(1));
    flushFrame();
    QCOMPARE(onScreen(*m_page), wholeRepaint(*m_page, onScreen(*m_page).size()));
    slideAndCompare(positions.mid(10));
}

QTEST_MAIN(TestSlideFrames)
#include "tst_slide_frames.moc"

/*
 * Drives a slideshow widget through its public interface and judges it by painted pixels, emitted
 * signals and the requests that reach local picture servers. A picture travels from a server
 * through an ImageCache into an ImageCarousel, and colorAt() reads it back from a rendered frame;
 * each picture has a plain colour, so one pixel tells which page is there. One server, cache and
 * touch device are shared by the whole run, so what one test fetched can still be cached in the
 * next. Tests that depend on server timing or cache limits therefore build their own server, cache
 * or both. Positions count pages without end in both directions, and the picture is found by
 * wrapping the page number into the list.
 */
#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/slideshow/image_cache.h"
#include "kivo_customerapp/components/slideshow/image_carousel.h"
#include "kivo_customerapp/components/image_slider_widget.h"

#include "tests/support/loopback_picture_server.h"

#include <QPointingDevice>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTouchEvent>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Positions are worked out from this width: one page is 200 pixels, so a drag of 50 pixels is a
// quarter page, and a picture of this size leaves no background around it.
constexpr QSize viewSize(200, 100);

// Grabbing renders the widget at once, whether or not a paint event is pending, so the result
// reflects the current state and not the last frame on screen. The point is used as an image
// pixel, which equals the widget coordinate at a device pixel ratio of 1.
QColor colorAt(QWidget &widget, const QPoint &point)
{
    return widget.grab().toImage().pixelColor(point);
}

// TouchCancelled begins just like Touch and differs in how it ends: release() sends a cancel event
// instead of lifting the finger.
enum class Input { Mouse, Touch, TouchCancelled };

// A press of a mouse button (the left one unless named) or a finger, on `point` of `widget`.
struct Press
{
    Input input = Input::Mouse;
    // Has no effect for the two touch inputs.
    Qt::MouseButton button = Qt::LeftButton;
};

// The touch sequence is a temporary that sends its event when it is destroyed, at the end of the
// statement, so the widget has handled the press when this returns. Finger id 0 has to be used
// again for the moves and the release that follow.
void press(QWidget *widget, QPointingDevice *touchScreen, const Press &press, const QPoint &point)
{
    if (press.input == Input::Mouse)
        QTest::mousePress(widget, press.button, {}, point);
    else
        QTest::touchEvent(widget, touchScreen).press(0, point);
}

// Ends what press() began, so it needs the same Press value: the button or the finger has to match
// for the hold to be let go.
void release(QWidget *widget, QPointingDevice *touchScreen, const Press &press, const QPoint &point)
{
    switch (press.input) {
    case Input::Mouse:
        QTest::mouseRelease(widget, press.button, {}, point);
        break;
    case Input::Touch:
        QTest::touchEvent(widget, touchScreen).release(0, point);
        break;
    case Input::TouchCancelled: {
        // QTest's touch sequence has press, move and release but no cancel, so the event is built
        // by hand. sendEvent() delivers it before returning, which lets it live on the stack.
        QTouchEvent cancel(QEvent::TouchCancel, touchScreen);
        QCoreApplication::sendEvent(widget, &cancel);
        break;
    }
    }
}

} // namespace

// QtTest calls the private slots in the order they are declared, on one object, and runs a slot
// once for each row its _data partner adds. The members thus outlive single tests and carry their
// state from one to the next.
class TestImageSlideshow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void showsOnePictureOnEveryPage();
    void alternatesTwoPicturesRightToLeft();
    void paintsPagesAtPosition_data();
    void paintsPagesAtPosition();
    void scalesDownButNeverUp_data();
    void scalesDownButNeverUp();
    void keepsPageOnNewList();
    void resizeKeepsPageAndRescales();
    void retriesFailedPicture();
    void refusesOtherSchemes();
    void pressHoldsAdvance_data();
    void pressHoldsAdvance();
    void lastReleaseResumes_data();
    void lastReleaseResumes();
    void onlyLeftButtonOrFingerDrags_data();
    void onlyLeftButtonOrFingerDrags();
    void dragBackShowsLast_data();
    void dragBackShowsLast();
    void requestsPagesInViewAndNext();
    void readyWhenSlideBegins();
    void twoRequestsAtMostForLongList();
    void failedPictureWaitsForItsTurn();
    void slowServerLeavesPlaceForNextPicture();
    void keepsShownAndNextOnly();
    void noRepaintWhileStandingStill();
    void hookKeepsRunningShow();
    void buildsWithoutCache();

private:
    // A shown carousel of `size` over `urls`; the timer is far away unless a
    // test shortens it.
    std::unique_ptr<ImageCarousel> showCarousel(const QStringList &urls, const QSize &size = viewSize);
    QColor background() const { return m_background; }

    // Its request log grows over the whole run. Tests that count requests compare with an earlier
    // count or use picture names that no other test asks for.
    LoopbackPictureServer m_server;
    QTemporaryDir m_disk;
    // Has to stay below m_disk: members are initialised in declaration order, and the folder's
    // path is read here.
    ImageCache m_cache{m_disk.filePath(u"pictures"_s), {}};
    QPointingDevice *m_touchScreen = nullptr;
    // What a pixel shows where no picture covers the page.
    QColor m_background;
};

// A failed check here keeps the test functions from running at all, so they can rely on the
// server, the folder and the three basic pictures.
void TestImageSlideshow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true); // the user's cache folder stays untouched
    QVERIFY(m_server.isListening());
    QVERIFY(m_disk.isValid());
    m_server.addPicture(u"red"_s, viewSize, Qt::red);
    m_server.addPicture(u"green"_s, viewSize, Qt::green);
    m_server.addPicture(u"blue"_s, viewSize, Qt::blue);
    m_touchScreen = QTest::createTouchDevice();
    m_touchScreen->setParent(this); // the test owns it; LeakSanitizer says so otherwise
    m_background = QWidget().palette().color(QPalette::Window);
}

// Returns null if the window doesn't appear, because QVERIFY needs a function returning void;
// callers check the pointer before using it. The window has to be exposed for timers and painting
// to be tested as a user would see them.
std::unique_ptr<ImageCarousel> TestImageSlideshow::showCarousel(const QStringList &urls, const QSize &size)
{
    auto carousel = std::make_unique<ImageCarousel>(&m_cache);
    // Set before the pictures and before show(), so that no advance can come in while a test
    // places the pages itself.
    carousel->setAdvanceInterval(1h);
    carousel->setSlideDuration(40ms);
    carousel->setImages(urls);
    carousel->resize(size);
    carousel->show();
    if (!QTest::qWaitForWindowExposed(carousel.get()))
        return nullptr;
    return carousel;
}

void TestImageSlideshow::showsOnePictureOnEveryPage()
{
    auto carousel = showCarousel({m_server.url(u"red"_s)});
    QVERIFY(carousel);
    // A baseline, since other tests ask for the same picture. The request of this carousel may or
    // may not be in it yet, which is why the last check allows one more.
    const qsizetype requests = m_server.requests().count(u"red"_s);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::red));

    QSignalSpy settled(carousel.get(), &ImageCarousel::settled);
    // Far longer than the slide, so that on a busy machine the next advance
    // does not come before this slide has settled.
    carousel->setAdvanceInterval(600ms);
    QVERIFY(settled.wait());
    // Page numbers run on past the end of the list: with one picture the slide ends on page 1, not
    // back on page 0.
    QCOMPARE(settled.constFirst().constFirst().toLongLong(), 1);
    QCOMPARE(carousel->imageAt(1), m_server.url(u"red"_s));

    // Mid-slide the picture leaves on the left while it enters on the right.
    carousel->setAdvanceInterval(1h);
    // Page 1 now covers x -100 to 99 and page 2 x 100 to 299, so the two points below lie on
    // different pages that share one picture.
    carousel->setPosition(1.5);
    QCOMPARE(colorAt(*carousel, {10, 50}), QColor(Qt::red));
    QCOMPARE(colorAt(*carousel, {190, 50}), QColor(Qt::red));
    // Shown from memory: asked for once at most.
    QVERIFY(m_server.requests().count(u"red"_s) <= requests + 1);
}

void TestImageSlideshow::alternatesTwoPicturesRightToLeft()
{
    auto carousel = showCarousel({m_server.url(u"red"_s), m_server.url(u"green"_s)});
    QVERIFY(carousel);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::red));
    // Without this wait the first slide could settle before green has arrived, and background
    // would be recorded as its colour.
    QTRY_VERIFY(carousel->isPictureReady(1));

    // What each slide comes to rest on, as painted then.
    QList<qreal> positions;
    QList<qint64> pages;
    QList<QColor> colors;
    connect(carousel.get(), &ImageCarousel::positionChanged, this, [&](qreal position) { positions.append(position); });
    // The slot runs inside the signal, so the grab shows the frame at the moment of settling,
    // before a later advance can change it.
    connect(carousel.get(), &ImageCarousel::settled, this, [&](qint64 page) {
        pages.append(page);
        colors.append(colorAt(*carousel, {100, 50}));
    });
    carousel->setAdvanceInterval(300ms);
    // More than three slides may have settled by the time this is noticed, so the comparisons
    // below take just the first three.
    QTRY_VERIFY(pages.size() >= 3);
    carousel->setAdvanceInterval(1h);

    QCOMPARE(pages.mid(0, 3), (QList<qint64>{1, 2, 3}));
    // Page 1 is green, page 2 wraps to red (2 mod 2 = 0) and page 3 is green again.
    QCOMPARE(colors.mid(0, 3), (QList<QColor>{Qt::green, Qt::red, Qt::green}));
    // Always forwards: the next picture comes in from the right.
    QVERIFY(std::is_sorted(positions.cbegin(), positions.cend()));
}

// Page p begins at x = (p - position) * 200. Each row gives the colours this yields at the two
// sample points for the list red, green, blue.
void TestImageSlideshow::paintsPagesAtPosition_data()
{
    QTest::addColumn<qreal>("position");
    QTest::addColumn<QColor>("left");  // at x 20
    QTest::addColumn<QColor>("right"); // at x 180

    const QColor red(Qt::red), green(Qt::green), blue(Qt::blue);
    QTest::addRow("first page") << 0.0 << red << red;
    QTest::addRow("halfway to the second") << 0.5 << red << green;
    // Page 1 begins at x = (1 - 0.95) * 200 = 10, so the left sample at x 20 is already on it.
    QTest::addRow("mostly the second") << 0.95 << green << green;
    QTest::addRow("after the last the first") << 2.5 << blue << red;
    QTest::addRow("before the first the last") << -1.0 << blue << blue;
    QTest::addRow("halfway back") << -0.5 << blue << red;
    // 301 = 100 * 3 + 1, so this is the second picture.
    QTest::addRow("far ahead") << 301.0 << green << green;
    // -301 = -101 * 3 + 2, so this is the third picture. A plain C++ remainder would give -1,
    // which is no index into the list.
    QTest::addRow("far back") << -301.0 << blue << blue;
}

void TestImageSlideshow::paintsPagesAtPosition()
{
    QFETCH(qreal, position);
    QFETCH(QColor, left);
    QFETCH(QColor, right);

    auto carousel = showCarousel({m_server.url(u"red"_s), m_server.url(u"green"_s), m_server.url(u"blue"_s)});
    QVERIFY(carousel);
    carousel->setPosition(position);
    // Pictures arrive some time after the position is set, so both colours are polled for rather
    // than compared once.
    QTRY_COMPARE(colorAt(*carousel, {20, 50}), left);
    QTRY_COMPARE(colorAt(*carousel, {180, 50}), right);
}

// The expected rectangles are centred in the view. A 400x400 picture is limited by the height: 100
// / 400 = 0.25 makes it 100x100, with (200 - 100) / 2 = 50 pixels free on either side. An 800x200
// one shrinks by 0.25 as well, to 200x50, and starts at y 25. The 60x40 one keeps its size and
// starts at (200 - 60) / 2 = 70 and (100 - 40) / 2 = 30.
void TestImageSlideshow::scalesDownButNeverUp_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("shown"); // in the 200x100 view

    QTest::addRow("larger, square") << QSize(400, 400) << QRect(50, 0, 100, 100);
    QTest::addRow("larger, wide") << QSize(800, 200) << QRect(0, 25, 200, 50);
    QTest::addRow("smaller, own size") << QSize(60, 40) << QRect(70, 30, 60, 40);
    QTest::addRow("exact") << QSize(200, 100) << QRect(0, 0, 200, 100);
}

void TestImageSlideshow::scalesDownButNeverUp()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, shown);

    // The size is part of the name, so each row has an address of its own and can't be served the
    // cached picture of another row.
    const QString name = u"yellow-%1x%2"_s.arg(picture.width()).arg(picture.height());
    m_server.addPicture(name, picture, Qt::yellow);
    auto carousel = showCarousel({m_server.url(name)});
    QVERIFY(carousel);
    QTRY_COMPARE(colorAt(*carousel, shown.center()), QColor(Qt::yellow));

    // One frame for all points below; the wait above has made sure that the picture is in it.
    const QImage frame = carousel->grab().toImage();
    const QRect view(QPoint(), viewSize);
    // QRect's right() and bottom() are the last pixels inside, so one step further is the first
    // pixel outside: for x 50 and width 100 these are 149 and 150.
    const QList<QPoint> inside{shown.topLeft(), shown.topRight(), shown.bottomLeft(), shown.bottomRight()};
    for (const QPoint &point : inside)
        QCOMPARE(frame.pixelColor(point), QColor(Qt::yellow));
    const QPoint middle = shown.center();
    const QList<QPoint> outside{{shown.left() - 1, middle.y()}, {shown.right() + 1, middle.y()},
                                {middle.x(), shown.top() - 1}, {middle.x(), shown.bottom() + 1}};
    for (const QPoint &point : outside) {
        // Where the picture touches the edge of the view the neighbouring point lies outside the
        // frame, as at x -1 for the wide one, and there is no pixel to compare.
        if (view.contains(point))
            QCOMPARE(frame.pixelColor(point), background());
    }
}

void TestImageSlideshow::keepsPageOnNewList()
{
    auto carousel = showCarousel({m_server.url(u"red"_s), m_server.url(u"green"_s), m_server.url(u"blue"_s)});
    QVERIFY(carousel);
    // Page 2 is chosen because it exists in the first list but lies beyond the end of the next
    // one.
    carousel->setPosition(2);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::blue));

    // Page 2 of a two-picture list is its first picture.
    carousel->setImages({m_server.url(u"green"_s), m_server.url(u"red"_s)});
    QCOMPARE(carousel->position(), 2.0);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::green));

    // An empty list has no picture to wrap to: the position is kept and the page is painted as
    // background.
    carousel->setImages({});
    QCOMPARE(carousel->position(), 2.0);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), background());
}

// In the 200x100 view the 400x400 picture is shown as 100x100 from x 50 to 149, so x 55 is inside
// and x 45 outside. In the 400x200 view it becomes 200x200 from x 100 to 299, and the sample
// points move to 105 and 95.
void TestImageSlideshow::resizeKeepsPageAndRescales()
{
    m_server.addPicture(u"large"_s, {400, 400}, Qt::magenta);
    auto carousel = showCarousel({m_server.url(u"red"_s), m_server.url(u"large"_s)});
    QVERIFY(carousel);
    carousel->setAdvanceInterval(4s);
    carousel->setPosition(1);
    QTRY_COMPARE(colorAt(*carousel, {55, 50}), QColor(Qt::magenta));
    QCOMPARE(colorAt(*carousel, {45, 50}), background());

    carousel->resize(400, 200);
    QCOMPARE(carousel->position(), 1.0);
    QVERIFY(carousel->isAdvancing());
    QTRY_COMPARE(colorAt(*carousel, {105, 100}), QColor(Qt::magenta));
    QCOMPARE(colorAt(*carousel, {95, 100}), background());
    // At its old size of 100x100 the picture would begin at y 50, so colour at y 5 proves that it
    // was scaled anew from the larger original.
    QCOMPARE(colorAt(*carousel, {105, 5}), QColor(Qt::magenta));
}

void TestImageSlideshow::retriesFailedPicture()
{
    const QString flaky = m_server.url(u"late"_s);
    // The server has nothing under this name yet, so the first request fails.
    m_server.remove(u"late"_s);
    QSignalSpy failed(&m_cache, &ImageCache::imageFailed);
    // Besides hiding the warning this demands it: QtTest fails the test if an announced message
    // doesn't come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^_onReplyFinished\\(\\): Failed to load .*late"_s));
    auto carousel = showCarousel({flaky, m_server.url(u"red"_s)});
    QVERIFY(carousel);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(colorAt(*carousel, {100, 50}), background());

    // The show goes on; when the page comes round again the picture is asked for anew.
    m_server.addPicture(u"late"_s, viewSize, Qt::cyan);
    carousel->setPosition(1);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::red));
    // Page 2 wraps to the first address and begins at x 100, so x 180 lies on it.
    carousel->setPosition(1.5);
    QTRY_COMPARE(colorAt(*carousel, {180, 50}), QColor(Qt::cyan));
    // One failed request and one that succeeded. The count is exact because no other test uses
    // this name.
    QCOMPARE(m_server.requests().count(u"late"_s), 2);
}

void TestImageSlideshow::refusesOtherSchemes()
{
    // A real picture on disk: refused for its scheme, not for a missing file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"local.png"_s);
    QVERIFY(LoopbackPictureServer::picture(viewSize, Qt::darkRed).save(path));
    const QString local = QUrl::fromLocalFile(path).toString();

    // The spy has to exist before the carousel, or a refusal during setImages() would be missed.
    QSignalSpy failed(&m_cache, &ImageCache::imageFailed);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^load\\(\\): Refused address.*local\\.png$"_s));
    auto carousel = showCarousel({local, m_server.url(u"green"_s)});
    QVERIFY(carousel);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.constFirst().constFirst().toString(), local);
    QCOMPARE(colorAt(*carousel, {100, 50}), background());

    // The refused address doesn't hold up the rest of the list: the next page still loads.
    carousel->setPosition(1);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::green));
}

// The second column tells whether the input takes hold of the picture itself. Every input in the
// table stops the advance, whichever value it has there.
void TestImageSlideshow::pressHoldsAdvance_data()
{
    QTest::addColumn<Press>("input");
    QTest::addColumn<bool>("drags");

    QTest::addRow("left button") << Press{Input::Mouse, Qt::LeftButton} << true;
    QTest::addRow("right button") << Press{Input::Mouse, Qt::RightButton} << false;
    QTest::addRow("middle button") << Press{Input::Mouse, Qt::MiddleButton} << false;
    QTest::addRow("back button") << Press{Input::Mouse, Qt::BackButton} << false;
    QTest::addRow("touch") << Press{Input::Touch} << true;
    QTest::addRow("touch cancelled") << Press{Input::TouchCancelled} << true;
}

void TestImageSlideshow::pressHoldsAdvance()
{
    QFETCH(Press, input);
    QFETCH(bool, drags);

    auto carousel = showCarousel({m_server.url(u"red"_s), m_server.url(u"green"_s)});
    QVERIFY(carousel);
    constexpr auto interval = 30ms;
    carousel->setAdvanceInterval(interval);
    QSignalSpy moved(carousel.get(), &ImageCarousel::positionChanged);
    // Waiting for a first movement means the press arrives while the show is moving on, not before
    // it has begun.
    QVERIFY(moved.wait()); // the show is running

    const QPoint point(100, 50);
    press(carousel.get(), m_touchScreen, input, point);
    QVERIFY(carousel->isPressed());
    QVERIFY(!carousel->isAdvancing());
    // A finger or the left button takes hold of a running slide; another
    // button lets it come to rest.
    if (drags)
        QVERIFY(!carousel->isSliding());
    QTRY_VERIFY(!carousel->isSliding());

    // Held for many intervals: nothing moves.
    const qreal held = carousel->position();
    moved.clear();
    QTest::qWait(int(interval.count()) * 10);
    QVERIFY(moved.isEmpty());
    QCOMPARE(carousel->position(), held);

    release(carousel.get(), m_touchScreen, input, point);
    QVERIFY(!carousel->isPressed());
    QVERIFY(carousel->isAdvancing());
    // It comes to rest on a whole page, then advances again.
    const qint64 restingPage = carousel->currentPage();
    // Polls for a position a full page past the one read at release, so the test passes when the
    // show really moves on again.
    QTRY_VERIFY(carousel->position() >= qreal(restingPage + 1));
}

// Pairs of overlapping holds, in orders that mix buttons and touch, so that releasing one input
// can't be taken for releasing all of them.
void TestImageSlideshow::lastReleaseResumes_data()
{
    QTest::addColumn<Press>("first");
    QTest::addColumn<Press>("second");

    QTest::addRow("left, then right") << Press{Input::Mouse, Qt::LeftButton} << Press{Input::Mouse, Qt::RightButton};
    QTest::addRow("right, then left") << Press{Input::Mouse, Qt::RightButton} << Press{Input::Mouse, Qt::LeftButton};
    QTest::addRow("middle, then back") << Press{Input::Mouse, Qt::MiddleButton} << Press{Input::Mouse, Qt::BackButton};
    QTest::addRow("touch, then right") << Press{Input::Touch} << Press{Input::Mouse, Qt::RightButton};
    QTest::addRow("right, then touch cancelled") << Press{Input::Mouse, Qt::RightButton}
                                                 << Press{Input::TouchCancelled};
}

void TestImageSlideshow::lastReleaseResumes()
{
    QFETCH(Press, first);
    QFETCH(Press, second);

    auto carousel = showCarousel({m_server.url(u"red"_s), m_server.url(u"green"_s)});
    QVERIFY(carousel);
    carousel->setAdvanceInterval(30ms);
    QVERIFY(carousel->isAdvancing());

    const QPoint point(100, 50);
    press(carousel.get(), m_touchScreen, first, point);
    press(carousel.get(), m_touchScreen, second, point);
    QVERIFY(!carousel->isAdvancing());

    // The first lets go; the second still holds the show.
    release(carousel.get(), m_touchScreen, first, point);
    QVERIFY(carousel->isPressed());
    QVERIFY(!carousel->isAdvancing());
    // Letting go of the first input can start a slide to a whole page even though the other still
    // holds, so the position is read after that.
    QTRY_VERIFY(!carousel->isSliding());
    const qreal held = carousel->position();
    // Ten intervals of 30 ms, enough for an advance to show if the timer were running.
    QTest::qWait(300);
    QCOMPARE(carousel->position(), held);

    release(carousel.get(), m_touchScreen, second, point);
    QVERIFY(!carousel->isPressed());
    QVERIFY(carousel->isAdvancing());
    // Coming to rest on a neighbouring page changes the position by less than one, so a gain of a
    // whole page can come from a new advance alone.
    QTRY_VERIFY(carousel->position() >= held + 1);
}

void TestImageSlideshow::onlyLeftButtonOrFingerDrags_data()
{
    QTest::addColumn<Press>("input");
    QTest::addColumn<qreal>("position"); // after a quarter page to the right

    QTest::addRow("left button") << Press{Input::Mouse, Qt::LeftButton} << -0.25;
    QTest::addRow("touch") << Press{Input::Touch} << -0.25;
    QTest::addRow("right button") << Press{Input::Mouse, Qt::RightButton} << 0.0;
    QTest::addRow("middle button") << Press{Input::Mouse, Qt::MiddleButton} << 0.0;
}

// The pointer goes 50 pixels to the right in a 200 pixel view, which takes the position from 0 to
// -50 / 200 = -0.25 for inputs that drag and leaves it at 0 for the others.
void TestImageSlideshow::onlyLeftButtonOrFingerDrags()
{
    QFETCH(Press, input);
    QFETCH(qreal, position);

    auto carousel = showCarousel({m_server.url(u"red"_s), m_server.url(u"green"_s)});
    QVERIFY(carousel);
    press(carousel.get(), m_touchScreen, input, {50, 50});
    if (input.input == Input::Mouse)
        QTest::mouseMove(carousel.get(), {100, 50});
    else
        QTest::touchEvent(carousel.get(), m_touchScreen).move(0, {100, 50});
    QCOMPARE(carousel->position(), position);
    release(carousel.get(), m_touchScreen, input, {100, 50});
    // A quarter page is too little to turn the page, so a dragged picture slides back to page 0.
    QTRY_COMPARE(carousel->position(), 0.0);
}

void TestImageSlideshow::dragBackShowsLast_data()
{
    QTest::addColumn<Input>("input");

    QTest::addRow("mouse") << Input::Mouse;
    QTest::addRow("touch") << Input::Touch;
}

void TestImageSlideshow::dragBackShowsLast()
{
    QFETCH(Input, input);

    auto carousel = showCarousel({m_server.url(u"red"_s), m_server.url(u"green"_s), m_server.url(u"blue"_s)});
    QVERIFY(carousel);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::red));

    // These three lambdas hide the free press() and release() and add the move between them. The
    // mouse versions of move and release wait 10 ms first, so the events are spread over time like
    // those of a hand.
    auto press = [&](const QPoint &point) {
        if (input == Input::Mouse)
            QTest::mousePress(carousel.get(), Qt::LeftButton, {}, point);
        else
            QTest::touchEvent(carousel.get(), m_touchScreen).press(0, point);
    };
    auto move = [&](const QPoint &point) {
        if (input == Input::Mouse)
            QTest::mouseMove(carousel.get(), point, 10);
        else
            QTest::touchEvent(carousel.get(), m_touchScreen).move(0, point);
    };
    auto release = [&](const QPoint &point) {
        if (input == Input::Mouse)
            QTest::mouseRelease(carousel.get(), Qt::LeftButton, {}, point, 10);
        else
            QTest::touchEvent(carousel.get(), m_touchScreen).release(0, point);
    };

    press({50, 50});
    move({100, 50});
    // A quarter page to the right: the last picture enters from the left.
    QCOMPARE(carousel->position(), -0.25);
    // At -0.25 page -1 covers x -150 to 49 and page 0 begins at x 50, so x 20 shows blue while x
    // 100 is still red.
    QTRY_COMPARE(colorAt(*carousel, {20, 50}), QColor(Qt::blue));
    QCOMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::red));

    // The pointer has now gone 140 of 200 pixels, which is position -0.7 and nearer to page -1
    // than to page 0.
    move({190, 50});
    // Created before the release, so that the settling which the release starts can't be missed.
    QSignalSpy settled(carousel.get(), &ImageCarousel::settled);
    release({190, 50});
    QVERIFY(settled.wait());
    QCOMPARE(settled.constFirst().constFirst().toLongLong(), -1);
    QCOMPARE(carousel->position(), -1.0);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::blue));
}

void TestImageSlideshow::requestsPagesInViewAndNext()
{
    QStringList names;
    QStringList urls;
    for (int i = 0; i < 20; ++i) {
        names.append(u"long-%1"_s.arg(i));
        urls.append(m_server.url(names.last()));
        // Hue steps of 18 degrees spread twenty pictures over the circle, 0 to 342, without a
        // repeat.
        m_server.addPicture(names.last(), {20, 20}, QColor::fromHsv(i * 18, 255, 255));
    }
    // Picks this test's names out of the shared log. Sorting makes the order of arrival
    // irrelevant, while a picture asked for twice stays in the list twice and fails the
    // comparison.
    auto asked = [&] {
        QStringList list;
        for (const QString &request : m_server.requests()) {
            if (names.contains(request))
                list.append(request);
        }
        list.sort();
        return list;
    };

    // The first picture and the next one, not the whole list.
    m_server.hold();
    auto carousel = showCarousel(urls);
    QVERIFY(carousel);
    QTRY_COMPARE(asked(), (QStringList{names[0], names[1]}));
    QCOMPARE(m_cache.requestsInFlight(), 2);

    // A slide shows the two pages already asked for.
    carousel->setPosition(0.5);
    QCOMPARE(m_cache.requestsInFlight(), 2);

    m_server.release();
    QTRY_COMPARE(m_cache.requestsInFlight(), 0);
    // At 0.5 page 1 begins at x 100, and its 20 pixel wide picture is centred from x 190 to 209: x
    // 190 is its left edge. The colours are compared as rgb() because QColor also compares the
    // colour model, and fromHsv() makes an HSV colour.
    QTRY_COMPARE(colorAt(*carousel, {190, 50}).rgb(), QColor::fromHsv(18, 255, 255).rgb());
    QCOMPARE(asked(), (QStringList{names[0], names[1]}));

    // At rest on the second page the third is asked for, and nothing else.
    carousel->setPosition(1);
    QTRY_COMPARE(asked(), (QStringList{names[0], names[1], names[2]}));
    QTRY_COMPARE(m_cache.requestsInFlight(), 0);
    QTRY_VERIFY(carousel->isPictureReady(2));
    // Between pages 1 and 2 both pictures are already there; a request for the fourth would make
    // the size 4.
    carousel->setPosition(1.5);
    QCOMPARE(asked().size(), 3);
}

void TestImageSlideshow::readyWhenSlideBegins()
{
    // A server slower than a slide, quicker than a period.
    LoopbackPictureServer slow;
    QVERIFY(slow.isListening());
    // The delay lies between the 100 ms slide and the 700 ms period. A picture asked for when its
    // slide begins would come too late, one asked for when the page before comes to rest is in
    // time.
    slow.setDelay(250ms);
    QStringList urls;
    for (int i = 0; i < 5; ++i) {
        slow.addPicture(u"slow-%1"_s.arg(i), viewSize, QColor::fromHsv(i * 60, 255, 255));
        urls.append(slow.url(u"slow-%1"_s.arg(i)));
    }
    QTemporaryDir disk;
    // A cache and folder of its own, so that no picture is there beforehand. It is declared before
    // the carousel that uses it and therefore destroyed after it.
    ImageCache cache(disk.filePath(u"pictures"_s), {});
    ImageCarousel carousel(&cache);
    carousel.setAdvanceInterval(700ms);
    carousel.setSlideDuration(100ms);
    carousel.setImages(urls);
    carousel.resize(viewSize);

    // Whether the incoming page's picture is there at the first frame of each slide.
    QList<bool> readyAtStart;
    qint64 restingPage = 0;
    bool resting = true;
    // Together the two slots follow the show: settling marks a page as resting, and the first
    // position away from it marks the start of a slide.
    connect(&carousel, &ImageCarousel::settled, this, [&](qint64 page) {
        restingPage = page;
        resting = true;
    });
    connect(&carousel, &ImageCarousel::positionChanged, this, [&](qreal position) {
        // Skips later frames of a slide already recorded and signals that report the resting page
        // itself.
        if (!resting || position == qreal(restingPage))
            return;
        resting = false;
        readyAtStart.append(carousel.isPictureReady(restingPage + 1));
    });
    carousel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&carousel));

    // Six slides: once round the list and on.
    QTRY_VERIFY_WITH_TIMEOUT(readyAtStart.size() >= 6, 20000);
    QCOMPARE(readyAtStart, QList<bool>(readyAtStart.size(), true));
    carousel.setAdvanceInterval(1h);
    QTRY_VERIFY(resting);
    QTRY_COMPARE(colorAt(carousel, {100, 50}).rgb(), QColor::fromHsv(int(restingPage % 5) * 60, 255, 255).rgb());
}

void TestImageSlideshow::twoRequestsAtMostForLongList()
{
    // The show runs faster than the server answers: pictures pile up unless held back.
    LoopbackPictureServer slow;
    QVERIFY(slow.isListening());
    // An answer takes longer than two periods of 150 ms, so the pages move on faster than their
    // pictures can arrive.
    slow.setDelay(400ms);
    QStringList urls;
    for (int i = 0; i < 20; ++i) {
        slow.addPicture(u"many-%1"_s.arg(i), {20, 20}, Qt::darkCyan);
        urls.append(slow.url(u"many-%1"_s.arg(i)));
    }
    QTemporaryDir disk;
    ImageCache cache(disk.filePath(u"pictures"_s), {});
    ImageCarousel carousel(&cache);
    carousel.setAdvanceInterval(150ms);
    carousel.setSlideDuration(50ms);
    carousel.setImages(urls);
    carousel.resize(viewSize);
    QSignalSpy settled(&carousel, &ImageCarousel::settled);
    carousel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&carousel));

    QTRY_VERIFY_WITH_TIMEOUT(settled.size() >= 15, 20000);
    QVERIFY(slow.mostOpenAtOnce() <= 2);
    // Pictures whose pages went by before their turn at the server were never asked for.
    QVERIFY2(slow.requests().size() <= settled.size() + 2, qPrintable(slow.requests().join(u' ')));
}

void TestImageSlideshow::failedPictureWaitsForItsTurn()
{
    m_server.remove(u"gone"_s);
    auto carousel = showCarousel({m_server.url(u"gone"_s), m_server.url(u"red"_s)});
    QVERIFY(carousel);
    QSignalSpy settled(carousel.get(), &ImageCarousel::settled);
    carousel->setAdvanceInterval(60ms);
    QTRY_VERIFY(settled.size() >= 10);
    carousel->setAdvanceInterval(1h);
    QTRY_VERIFY(!carousel->isSliding());
    // Waits for the last answer, so that the log is complete before it is counted.
    QTRY_COMPARE(m_cache.requestsInFlight(), 0);

    // Asked for once each time one of its pages (the even ones) comes up
    // next, not again and again meanwhile.
    const qint64 page = carousel->currentPage();
    const qsizetype asked = m_server.requests().count(u"gone"_s);
    // On page 10 the picture has been due on pages 0, 2, 4, 6, 8 and 10: 1 + 11 / 2 = 6 in whole
    // numbers. On page 11 the bound is 1 + 12 / 2 = 7, since page 12 is next by then.
    QVERIFY2(asked <= 1 + (page + 1) / 2, qPrintable(u"%1 times up to page %2"_s.arg(asked).arg(page)));
    // The lower bound shows that one failure doesn't rule the picture out for good. After ten
    // slides it was due six times, so four leaves room for turns that passed too quickly.
    QVERIFY(asked >= 4);
}

void TestImageSlideshow::slowServerLeavesPlaceForNextPicture()
{
    // Six pictures that come a byte every half second, then a good one, all
    // from one server. The time limits are far off: only the pages that went
    // by giving up their places lets the good picture through.
    RawPictureServer raw;
    QVERIFY(raw.isListening());
    raw.setPicture(LoopbackPictureServer::png(LoopbackPictureServer::picture(viewSize, Qt::magenta)));
    QStringList urls;
    for (int i = 0; i < 6; ++i)
        urls.append(raw.url(u"/trickle-%1"_s.arg(i)));
    const QString valid = raw.url(u"/valid"_s);
    urls.append(valid);
    QTemporaryDir disk;
    // Both limits lie far beyond the length of the test, so a slow download can't end by timing
    // out and free a place that way.
    ImageCache::Limits limits;
    limits.idleTimeout = 10min;
    limits.downloadDeadline = 10min;
    ImageCache cache(disk.filePath(u"pictures"_s), limits);
    ImageCarousel carousel(&cache);
    carousel.setAdvanceInterval(300ms);
    carousel.setSlideDuration(40ms);
    carousel.setImages(urls);
    carousel.resize(viewSize);

    // Whether the good picture was there when its page came to rest.
    bool shown = false;
    connect(&carousel, &ImageCarousel::settled, this, [&](qint64 page) {
        if (carousel.imageAt(page) == valid && carousel.isPictureReady(page))
            shown = true;
    });
    carousel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&carousel));

    // The good picture is on page 6, about two seconds into the show, and comes round again every
    // seven pages, so the limit leaves room for several rounds.
    QTRY_VERIFY_WITH_TIMEOUT(shown, 15000);
    // Six slow pictures and the good one: the show did ask for the slow ones rather than pass them
    // over.
    QVERIFY(raw.requests() >= 7);
}

void TestImageSlideshow::keepsShownAndNextOnly()
{
    QStringList urls;
    QList<QColor> colors;
    for (int i = 0; i < 6; ++i) {
        colors.append(QColor::fromHsv(i * 50, 255, 200));
        m_server.addPicture(u"kept-%1"_s.arg(i), viewSize, colors.last());
        urls.append(m_server.url(u"kept-%1"_s.arg(i)));
    }
    // The cache itself holds only the newest picture on its way.
    QTemporaryDir disk;
    ImageCache::Limits limits;
    // With room for one byte the cache can't keep older pictures, so a page other than the newest
    // is ready because the carousel itself holds its picture.
    limits.decodedBytes = 1;
    ImageCache cache(disk.filePath(u"pictures"_s), limits);
    ImageCarousel carousel(&cache);
    carousel.setAdvanceInterval(1h);
    carousel.setImages(urls);
    carousel.resize(viewSize);
    carousel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&carousel));

    for (int page = 0; page < 6; ++page) {
        carousel.setPosition(page);
        // On page 5 the next page is 6, which wraps to the first picture. That one was dropped on
        // the way and has to be loaded again.
        QTRY_VERIFY(carousel.isPictureReady(page + 1));
        // The picture shown and the next one, no more.
        QVERIFY(carousel.isPictureReady(page));
        QVERIFY(!carousel.isPictureReady(page - 1));
        QVERIFY(!carousel.isPictureReady(page + 2));
        QCOMPARE(colorAt(carousel, {100, 50}).rgb(), colors[page].rgb());
    }
    // One decoded picture, 200 * 100 pixels of 4 bytes = 80000, stays in the cache even though it
    // is far over the limit.
    QCOMPARE(cache.decodedBytes(), viewSize.width() * viewSize.height() * 4);
}

void TestImageSlideshow::noRepaintWhileStandingStill()
{
    auto carousel = showCarousel({m_server.url(u"red"_s), m_server.url(u"green"_s)});
    QVERIFY(carousel);
    QTRY_COMPARE(colorAt(*carousel, {100, 50}), QColor(Qt::red));

    // An event filter sees paint events before the widget does. It returns false, so the widget
    // still handles them and paints as usual.
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    carousel->installEventFilter(&counter);

    QSignalSpy settled(carousel.get(), &ImageCarousel::settled);
    QSignalSpy moved(carousel.get(), &ImageCarousel::positionChanged);
    carousel->setAdvanceInterval(150ms);
    QVERIFY(settled.wait());
    carousel->repaint(); // the frame of the final position, now rather than later
    counter.paints = 0;
    moved.clear();

    // From now until the next slide begins the picture stands still.
    QVERIFY(moved.wait());
    QCOMPARE(counter.paints, 0);
}

void TestImageSlideshow::hookKeepsRunningShow()
{
    BuildContext context;
    context.imageCache = &m_cache;
    const std::string red = m_server.url(u"red"_s).toStdString();
    const std::string green = m_server.url(u"green"_s).toStdString();
    const std::string blue = m_server.url(u"blue"_s).toStdString();

    QWidget before;
    before.resize(viewSize);
    // The last argument is the carousel to carry on with; null means there is none, so a new one
    // is made at position 0.
    auto *carousel = ImageSliderWidget{{red, green}}.build(context, &before, nullptr);
    QVERIFY(carousel);
    QCOMPARE(carousel->position(), 0.0);
    carousel->resize(viewSize);
    // Long enough that the second screen can be built while the slide is still running.
    carousel->setSlideDuration(400ms);
    carousel->setAdvanceInterval(1h);
    before.show();
    QVERIFY(QTest::qWaitForWindowExposed(&before));
    QVERIFY(carousel->isAdvancing());

    // The short interval starts one slide, and the long one set right after it keeps a second from
    // following, so the position can end at exactly 1.
    carousel->setAdvanceInterval(20ms);
    QTRY_VERIFY(carousel->isSliding());
    carousel->setAdvanceInterval(1h);

    // The next message rebuilds the screen: the same carousel moves into it, mid-slide.
    QWidget after;
    after.resize(viewSize);
    after.show();
    QVERIFY(QTest::qWaitForWindowExposed(&after));
    // Read just before the handover. The slide may move on meanwhile, so the later check asks for
    // at least this much; a show that had started over would fall below it.
    const qreal position = carousel->position();
    ImageCarousel *handedOver = ImageSliderWidget{{blue, red}}.build(context, &after, carousel);
    QCOMPARE(handedOver, carousel);
    QCOMPARE(handedOver->parentWidget(), &after);
    QVERIFY(handedOver->isVisible());
    QVERIFY(handedOver->isSliding());
    QVERIFY(handedOver->isAdvancing());
    QVERIFY(handedOver->position() >= position);
    QCOMPARE(handedOver->images(), (QStringList{QString::fromStdString(blue), QString::fromStdString(red)}));
    // The slide begun under the old list ends on page 1, which is red in the new one.
    QTRY_COMPARE(handedOver->position(), 1.0);
    QTRY_COMPARE(colorAt(after, {100, 50}), QColor(Qt::red));

    // Without a running one the show starts afresh at the first picture.
    QWidget elsewhere;
    // Called without a carousel to carry on with, build() makes another one, although the first is
    // still alive on the other screen.
    auto *fresh = qobject_cast<ImageCarousel *>(ImageSliderWidget{{blue, red}}.build(context, &elsewhere));
    QVERIFY(fresh);
    QVERIFY(fresh != carousel);
    QCOMPARE(fresh->position(), 0.0);
    QCOMPARE(fresh->imageAt(0), QString::fromStdString(blue));
}

void TestImageSlideshow::buildsWithoutCache()
{
    // The context is left without a picture cache, which the carousel has to accept.
    BuildContext context;
    QWidget parent;
    parent.resize(viewSize);
    QTest::ignoreMessage(QtWarningMsg, "ImageCarousel(): No picture cache, pages stay empty");
    auto *carousel = qobject_cast<ImageCarousel *>(
        ImageSliderWidget{{m_server.url(u"red"_s).toStdString()}}.build(context, &parent));
    QVERIFY(carousel);
    carousel->resize(viewSize);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QCOMPARE(colorAt(parent, {100, 50}), background());
    // The timer runs even with nothing to show, so a carousel without a cache behaves like any
    // other apart from its empty pages.
    QVERIFY(carousel->isAdvancing());
}

// Creates the application object first, which the widgets in the tests and in initTestCase() need,
// and then runs the slots. The class is declared in a source file, so its moc output has to be
// included below.
QTEST_MAIN(TestImageSlideshow)
#include "tst_image_slideshow.moc"

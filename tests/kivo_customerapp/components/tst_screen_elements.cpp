/*
 * Builds the progress ring and the error panel as real widgets in a window and checks their state,
 * geometry and painted pixels. Each case makes a context holding the app theme, builds the element
 * with the window as parent, shows the window and waits until it is exposed before it judges what
 * is on screen. Painting is checked by grabbing the widget into an image and sampling single
 * points, with some tolerance for smoothed edges.
 */
#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/error_widget.h"
#include "kivo_customerapp/components/progress_indicator.h"

#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

BuildContext testContext()
{
    BuildContext context;
    context.theme = buildAppTheme();
    return context;
}

// Compares channel by channel and allows a difference of up to 23, so slight blending at a
// smoothed edge still counts as the colour.
bool hasColourAt(const QImage &image, QPoint point, const QColor &colour)
{
    const QColor seen = image.pixelColor(point);
    return qAbs(seen.red() - colour.red()) < 24 && qAbs(seen.green() - colour.green()) < 24
        && qAbs(seen.blue() - colour.blue()) < 24;
}

// Judges brightness alone, on qGray()'s scale from 0 to 255, so the sign's exact colour does not
// matter.
bool isDark(const QImage &image, QPoint point)
{
    return qGray(image.pixel(point)) < 96;
}

} // namespace

class TestScreenElements : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void spinnerAnimatesOnlyWhileShown();
    void spinnerMoves();
    void completeRingIsWholeAndStill();
    void errorPanelCentresSignAboveText_data();
    void errorPanelCentresSignAboveText();
};

void TestScreenElements::spinnerAnimatesOnlyWhileShown()
{
    QWidget window;
    auto *view = qobject_cast<CircularProgressView *>(
        CircularProgressIndicator::spinning().build(testContext(), &window));
    QVERIFY(view);
    // A spinning indicator carries no value.
    QVERIFY(!view->value());
    QVERIFY(!view->isAnimating()); // built, not shown yet

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(view->isAnimating());

    // Hiding the window hides its children too, so the view has to stop although hide() was never
    // called on it directly.
    window.hide();
    QVERIFY(!view->isAnimating());
    window.show();
    // Checked without returning to the event loop: the animation must restart as part of show()
    // itself.
    QVERIFY(view->isAnimating());
    // The other way round: the window stays visible and only the view is hidden.
    view->hide();
    QVERIFY(!view->isAnimating());
}

void TestScreenElements::spinnerMoves()
{
    QWidget window;
    window.resize(100, 100);
    QWidget *view = CircularProgressIndicator::spinning().build(testContext(), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage first = view->grab().toImage();
    // Grabs a new image on each try and lets events run in between, so the animation can advance.
    // A spinner that stands still fails once the time is up.
    QTRY_VERIFY(view->grab().toImage() != first);
}

void TestScreenElements::completeRingIsWholeAndStill()
{
    const BuildContext context = testContext();
    QWidget window;
    auto *view = qobject_cast<CircularProgressView *>(CircularProgressIndicator::complete().build(context, &window));
    QVERIFY(view);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!view->isAnimating());
    // The window has no layout, so the view must bring its own size.
    QCOMPARE(view->size(), QSize(CircularProgressView::diameter, CircularProgressView::diameter));

    // The ring runs all the way round, 4 px wide, in the primary colour; its
    // centre is empty.
    const QImage image = view->grab().toImage();
    const int c = CircularProgressView::diameter / 2;
    const int onRing = 1; // inside the 4 px stroke at the edge
    // Top, bottom, left and right of the ring. The last pixel is 2 * c - 1, so a diameter of 36,
    // for example, gives c = 18 and samples at 1 and 34.
    for (const QPoint point : {QPoint(c, onRing), QPoint(c, 2 * c - 1 - onRing), QPoint(onRing, c),
                               QPoint(2 * c - 1 - onRing, c)})
        QVERIFY2(hasColourAt(image, point, context.theme.primaryColor),
                 qPrintable(u"%1,%2"_s.arg(point.x()).arg(point.y())));
    QVERIFY(!hasColourAt(image, QPoint(c, c), context.theme.primaryColor));
    // The stroke covers rows 0 to 3, so row 6 is already clear of it; a ring drawn too thick would
    // show here.
    QVERIFY(!hasColourAt(image, QPoint(c, 6), context.theme.primaryColor)); // inside the stroke's width
}

void TestScreenElements::errorPanelCentresSignAboveText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addRow("unknown state") << u"Unknown state"_s;
    QTest::addRow("missing payload") << u"Trying to display order info, but basket payload is null."_s;
}

void TestScreenElements::errorPanelCentresSignAboveText()
{
    QFETCH(QString, message);
    const BuildContext context = testContext();
    QWidget window;
    window.resize(800, 600);
    QWidget *panel = ErrorWidget{message}.build(context, &window);
    // Without a layout nothing sizes the panel, so it is stretched over the window by hand; the
    // centring checks rely on this.
    panel->setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *sign = panel->findChild<WarningIcon *>();
    auto *label = panel->findChild<QLabel *>();
    QVERIFY(sign && label);
    QCOMPARE(label->text(), message);
    // QFont::family() returns the family that was asked for, so this passes even where the font is
    // not installed.
    QCOMPARE(label->font().family(), u"Inter"_s);
    QCOMPARE(label->font().pixelSize(), 14);
    QCOMPARE(sign->size(), QSize(context.theme.iconSize, context.theme.iconSize));

    // One centred column: the sign above the text, the two together in the
    // middle of the panel.
    const QRect signRect = sign->geometry();
    const QRect textRect = label->geometry();
    QVERIFY(signRect.bottom() < textRect.top());
    // One pixel is allowed for integer rounding: a sign 24 wide, centred in 800, spans 388 to 411,
    // so its centre comes out as 399 against 800 / 2 = 400.
    QVERIFY(qAbs(signRect.center().x() - panel->width() / 2) <= 1);
    QVERIFY(qAbs(textRect.center().x() - panel->width() / 2) <= 1);
    // The middle of the whole column, from the sign's top to the text's bottom, since neither part
    // is centred by itself. Two roundings meet here, hence the wider tolerance.
    const int columnMiddle = (signRect.top() + textRect.bottom()) / 2;
    QVERIFY(qAbs(columnMiddle - panel->height() / 2) <= 2);

    // The sign is painted: a filled triangle with the mark cut out of it.
    const QImage image = sign->grab().toImage();
    // The points scale with the icon. At 24 they are (6, 19), (12, 6), (12, 12) and (12, 17).
    // Multiplying comes before dividing, because 6 / 24 alone is 0 in integers.
    const int s = context.theme.iconSize;
    QVERIFY(isDark(image, QPoint(s / 4, s * 4 / 5)));     // lower left of the triangle
    QVERIFY(isDark(image, QPoint(s / 2, s * 6 / 24)));    // near the top corner
    QVERIFY(!isDark(image, QPoint(s / 2, s * 12 / 24)));  // the exclamation mark
    QVERIFY(!isDark(image, QPoint(s / 2, s * 17 / 24)));  // its dot
    QVERIFY(!isDark(image, QPoint(1, 1)));                // outside
}

QTEST_MAIN(TestScreenElements)
#include "tst_screen_elements.moc"

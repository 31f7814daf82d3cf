#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/basket/basket_lines_view.h"
#include "kivo_customerapp/components/basket/basket_panel.h"
#include "kivo_customerapp/components/basket_widget.h"
#include "kivo_customerapp/components/label_and_price.h"
#include "kivo_customerapp/components/basket/scroll_indicator.h"
#include "kivo_customerapp/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTest>

#include <cmath>
#include <memory>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

constexpr QSize screenHalf(960, 1080);

// A build context with its own text table, as the shell makes one per locale.
struct Context
{
    explicit Context(const Locale &locale)
        : texts(lookupAppLocalizations(locale))
    {
        build.locale = locale;
        build.localizations = texts.get();
        build.theme = buildAppTheme();
    }

    std::unique_ptr<const AppLocalizations> texts;
    BuildContext build;
};

BasketArticle article(std::string name, std::int64_t quantity, double amount)
{
    BasketArticle line;
    line.quantity = quantity;
    line.amount = amount;
    line.article.name = std::move(name);
    return line;
}

UpdateBasketPayload basketOf(std::size_t lines)
{
    UpdateBasketPayload payload;
    for (std::size_t i = 0; i < lines; ++i)
        payload.basket.models.push_back(article("Article " + std::to_string(i + 1), 1, 2.5));
    payload.order.amount.value = 2.5 * double(lines);
    return payload;
}

// The panel as the screen shows it: a top-level window of the left half.
std::unique_ptr<QWidget> shown(const UpdateBasketPayload &payload, const BuildContext &context)
{
    std::unique_ptr<QWidget> panel(BasketWidget{payload}.build(context, nullptr));
    panel->resize(screenHalf);
    panel->show();
    if (!QTest::qWaitForWindowExposed(panel.get()))
        return nullptr;
    return panel;
}

template<typename T>
T *part(const QWidget *panel, const QString &name)
{
    T *child = panel->findChild<T *>(name);
    if (!child)
        qWarning("no %s in the panel", qPrintable(name));
    return child;
}

BasketLinesView *listOf(const QWidget *panel)
{
    const auto *scrollArea = part<QScrollArea>(panel, u"basketList"_s);
    return scrollArea ? qobject_cast<BasketLinesView *>(scrollArea->widget()) : nullptr;
}

// Whether any pixel of `area` differs clearly from the background colour.
bool hasInk(const QImage &image, const QRect &area, QRgb background)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAbs(qGray(pixel) - qGray(background)) > 60)
                return true;
        }
    }
    return false;
}

QRect inWidget(const QWidget *widget, const QWidget *panel)
{
    return QRect(widget->mapTo(panel, QPoint(0, 0)), widget->size());
}

// A basket with every kind of line: a voucher, a box, a menu, toppings,
// removed ingredients (struck through), a deposit and a comment.
UpdateBasketPayload everyKindOfLine()
{
    UpdateBasketPayload payload;
    Voucher voucher;
    voucher.name = "Gutschein";
    voucher.quantity = 1;
    voucher.amount = -5.0;
    payload.basket.vouchers = {voucher};
    Box box;
    box.id = 7;
    box.name = "Familienbox";
    payload.basket.boxes = {box};

    BasketArticle pizza = article("Pizza Funghi", 1, 11.5);
    Topping cheese;
    cheese.name = "Käse";
    cheese.quantity = 1;
    cheese.amount = 1.5;
    Topping onions;
    onions.name = "Zwiebeln";
    Topping garlic;
    garlic.name = "Knoblauch";
    pizza.article.toppings = {cheese};
    pizza.article.removeables = {onions, garlic};
    pizza.deposit = 0.25;
    pizza.comment = "bitte gut durchbacken";

    BasketArticle boxed = article("Pommes", 2, 7.0);
    boxed.boxId = 7;
    boxed.article.removeables = {onions};

    BasketArticle menu = article("Mittagsmenü", 1, 12.9);
    Article soup;
    soup.name = "Tagessuppe";
    soup.quantity = 1;
    soup.removeables = {onions};
    Article drink;
    drink.name = "Wasser";
    drink.quantity = 1;
    menu.menuSlots = std::vector<Article>{soup, drink};

    payload.basket.models = {pizza, boxed, menu, article("Cola", 1, 2.5)};
    payload.order.amount.value = 28.9;
    return payload;
}

// The device pixels a logical rectangle covers at `ratio`.
QRect devicePixels(const QRectF &logical, qreal ratio)
{
    return QRectF(logical.topLeft() * ratio, logical.size() * ratio).toAlignedRect();
}

// Line `index` of `list` painted alone on a transparent image at `ratio`.
QImage paintedAlone(const BasketLinesView &list, int index, qreal ratio)
{
    QImage image(devicePixels(list.rect(), ratio).size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    list.paintLine(painter, index);
    return image;
}

QRect inkBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) > 0)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// The device rows in which at least `share` of the columns of `columns` are inked.
QList<int> fullRows(const QImage &image, const QRect &columns, qreal share)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int inked = 0;
        for (int x = columns.left(); x <= columns.right(); ++x)
            inked += qAlpha(row[x]) > 127 ? 1 : 0;
        if (inked >= share * columns.width())
            rows << y;
    }
    return rows;
}

// `widget` painted by its own paint event at `ratio` on white, through a
// painter with antialiasing on: a widget rendered into a smoothing painter
// inherits its hints, and a thin stroke must still cover whole pixels.
QImage renderedSmooth(QWidget &widget, qreal ratio)
{
    QImage image(devicePixels(widget.rect(), ratio).size(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Moves the list as a finger does, through its scroller, on the gesture's own
// clock (milliseconds) so that a busy machine cannot turn a flick into a slow
// drag: 40 px every 10 ms.
struct Finger
{
    Finger(QScroller *scroller, int x)
        : scroller(scroller)
        , x(x)
    {
    }

    void swipe(int from, int to)
    {
        scroller->handleInput(QScroller::InputPress, QPointF(x, from), clock);
        const int step = from < to ? 40 : -40;
        int y = from;
        while ((step > 0) ? y + step <= to : y + step >= to) {
            y += step;
            clock += 10;
            scroller->handleInput(QScroller::InputMove, QPointF(x, y), clock);
        }
        clock += 10;
        scroller->handleInput(QScroller::InputRelease, QPointF(x, y), clock);
        clock += 100000;
    }

    QScroller *scroller;
    int x;
    qint64 clock = 1000000;
};

// Counts the moves of a widget.
struct MoveCounter : QObject
{
    explicit MoveCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Move ? 1 : 0;
        return false;
    }
    int count = 0;
};

} // namespace

class TestBasketWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void emptyBasket();
    void longBasketScrollsBetweenWelcomeAndFooter();
    void longNameIsCutAndPriceKeepsItsWidth();
    void footerLines_data();
    void footerLines();
    void language_data();
    void language();
    void realisticOrder();
    void linesPaintInTheirOwnRows_data();
    void linesPaintInTheirOwnRows();
    void footerFieldAtEveryScale_data();
    void footerFieldAtEveryScale();
    void strokeCoversWholePixelsWhenSmoothed_data();
    void strokeCoversWholePixelsWhenSmoothed();
    void pricesLineUpWithTheTotal_data();
    void pricesLineUpWithTheTotal();
    void dragAndFlickScrollTheList();
    void nextBasketStopsAFlick();
    void longTextsAreBoundedBeforeLayout();
    void onlyLinesInViewAreShaped();
    void onlyLinesInViewAreFormatted();
    void nextBasketPaintsAsAFreshPanel_data();
    void nextBasketPaintsAsAFreshPanel();
};

void TestBasketWidget::initTestCase()
{
    QVERIFY(registerAppFonts());
}

void TestBasketWidget::emptyBasket()
{
    Context context({u"de"_s, u"DE"_s});
    UpdateBasketPayload payload;
    payload.order.amount.value = 0.0;
    const auto panel = shown(payload, context.build);
    QVERIFY(panel);

    const auto *welcome = part<QLabel>(panel.get(), u"welcome"_s);
    const auto *footer = part<QWidget>(panel.get(), u"footer"_s);
    QVERIFY(welcome && footer);
    QCOMPARE(welcome->text(), u"Willkommen"_s);
    QCOMPARE(welcome->geometry().top(), 0);
    QCOMPARE(inWidget(footer, panel.get()).bottom(), panel->height() - 1);
    QCOMPARE(footer->width(), panel->width());

    BasketLinesView *list = listOf(panel.get());
    QVERIFY(list);
    QCOMPARE(list->lineCount(), 0);
    QVERIFY(!panel->findChild<QWidget *>(u"bonusLine"_s));
    QVERIFY(!panel->findChild<QWidget *>(u"changeLine"_s));
    QCOMPARE(part<QLabel>(panel.get(), u"totalAmount"_s)->text(), u"0,00\u00A0€"_s);

    // The list area lies between the welcome line and the footer and is white.
    const QImage image = panel->grab().toImage();
    const QRect listArea = inWidget(part<QWidget>(panel.get(), u"basketList"_s), panel.get());
    QVERIFY(listArea.top() > welcome->geometry().bottom());
    QVERIFY(listArea.bottom() < inWidget(footer, panel.get()).top());
    QVERIFY(!hasInk(image, listArea, qRgb(255, 255, 255)));
    // The footer is dark, with the total's white field.
    QCOMPARE(image.pixel(inWidget(footer, panel.get()).topLeft() + QPoint(4, 4)), Separator::darkColor);
}

void TestBasketWidget::longBasketScrollsBetweenWelcomeAndFooter()
{
    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(basketOf(200), context.build);
    QVERIFY(panel);

    auto *scrollArea = part<QScrollArea>(panel.get(), u"basketList"_s);
    const auto *footer = part<QWidget>(panel.get(), u"footer"_s);
    QVERIFY(scrollArea && footer);
    QCOMPARE(inWidget(footer, panel.get()).bottom(), panel->height() - 1);
    QCOMPARE(part<QLabel>(panel.get(), u"welcome"_s)->geometry().top(), 0);

    // Scrolls vertically, starts at the top and stays there; never sideways.
    // It shows the thin indicator over the list, never the desktop bar.
    auto *indicator = part<ScrollIndicator>(panel.get(), u"scrollIndicator"_s);
    QVERIFY(indicator);
    QTRY_VERIFY(indicator->isVisible());
    QVERIFY(!scrollArea->verticalScrollBar()->isVisible());
    QVERIFY(scrollArea->verticalScrollBar()->maximum() > 0);
    QCOMPARE(scrollArea->verticalScrollBar()->value(), 0);
    QVERIFY(!scrollArea->horizontalScrollBar()->isVisible());
    BasketLinesView *list = listOf(panel.get());
    QCOMPARE(list->width(), scrollArea->viewport()->width());
    QCOMPARE(scrollArea->viewport()->width(), panel->width());
    // The newest line (last of the models) is the first one shown.
    QCOMPARE(list->line(0).label, u"1 x Article 200"_s);

    // Over the list's right edge, at the top while the list is, shorter than the list.
    const QRect over = inWidget(indicator, panel.get());
    QVERIFY(inWidget(scrollArea->viewport(), panel.get()).contains(over));
    QVERIFY(over.right() >= panel->width() - ScrollIndicator::thickness - ScrollIndicator::edgeMargin);
    QCOMPARE(indicator->handleRect().top(), 0.0);
    QVERIFY(indicator->handleRect().height() < indicator->height());
    QVERIFY(hasInk(indicator->grab().toImage(), indicator->handleRect().toAlignedRect(), qRgb(255, 255, 255)));
    scrollArea->verticalScrollBar()->setValue(scrollArea->verticalScrollBar()->maximum());
    QCOMPARE(indicator->handleRect().bottom(), qreal(indicator->height()));

    // A short basket shows no bar at all.
    const auto shortPanel = shown(basketOf(3), context.build);
    QVERIFY(shortPanel);
    QVERIFY(!part<QScrollArea>(shortPanel.get(), u"basketList"_s)->verticalScrollBar()->isVisible());
    QVERIFY(!part<ScrollIndicator>(shortPanel.get(), u"scrollIndicator"_s)->isVisible());
}

void TestBasketWidget::pricesLineUpWithTheTotal_data()
{
    QTest::addColumn<int>("lines");
    QTest::addRow("short list") << 3;
    QTest::addRow("overflowing list") << 200;
}

// Whether or not the list overflows, every line's price ends where the
// footer's total ends.
void TestBasketWidget::pricesLineUpWithTheTotal()
{
    QFETCH(int, lines);
    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(basketOf(std::size_t(lines)), context.build);
    QVERIFY(panel);
    const BasketLinesView *list = listOf(panel.get());
    const auto *total = part<QLabel>(panel.get(), u"totalAmount"_s);
    QVERIFY(list && total);
    const int totalRight = inWidget(total, panel.get()).right();
    for (int i = 0; i < list->lineCount(); i += 2) {
        const QRect price = list->rightTextRect(i).translated(list->mapTo(panel.get(), QPoint(0, 0)));
        QCOMPARE(price.right(), totalRight);
    }
}

// A finger or the mouse drags the list; a flick runs on after the release;
// the list stops hard at both ends, never pulled or thrown past them.
void TestBasketWidget::dragAndFlickScrollTheList()
{
    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(basketOf(200), context.build);
    QVERIFY(panel);
    auto *scrollArea = part<QScrollArea>(panel.get(), u"basketList"_s);
    QVERIFY(scrollArea);
    QWidget *viewport = scrollArea->viewport();
    QScrollBar *bar = scrollArea->verticalScrollBar();
    QScroller *scroller = QScroller::scroller(viewport);
    // Overshoot would show as the list's view moving away from its place.
    MoveCounter viewportMoves(viewport);
    const int x = viewport->width() / 2;

    // The mouse drags the list up by about as far as it moves.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(x, 600));
    for (int y = 580; y >= 300; y -= 20)
        QTest::mouseMove(viewport, QPoint(x, y));
    QTRY_VERIFY(bar->value() > 150);
    QVERIFY(bar->value() <= 300);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(x, 300));
    QTRY_COMPARE(scroller->state(), QScroller::Inactive);

    // Flicks at a known speed, whatever the machine's load.
    Finger finger(scroller, x);

    // A quick upward flick runs on after the finger has left, further than
    // the finger went.
    bar->setValue(0);
    finger.swipe(700, 300);
    QCOMPARE(scroller->state(), QScroller::Scrolling);
    QTRY_COMPARE(scroller->state(), QScroller::Inactive);
    QVERIFY2(bar->value() > 2 * 400, qPrintable(QString::number(bar->value())));

    // Pulled down at the top: nothing moves.
    bar->setValue(0);
    finger.swipe(100, 500);
    QTRY_COMPARE(scroller->state(), QScroller::Inactive);
    QCOMPARE(bar->value(), 0);

    // Thrown hard at the end: it stops there.
    bar->setValue(bar->maximum() - 50);
    finger.swipe(800, 100);
    QTRY_COMPARE(scroller->state(), QScroller::Inactive);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(viewportMoves.count, 0);
}

// A flick still running when the next basket arrives ends with the basket it
// moved: the new list stays at its top, painted as a fresh panel paints it.
void TestBasketWidget::nextBasketStopsAFlick()
{
    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(basketOf(200), context.build);
    QVERIFY(panel);
    auto *basketPanel = qobject_cast<BasketPanel *>(panel.get());
    auto *scrollArea = part<QScrollArea>(panel.get(), u"basketList"_s);
    QVERIFY(basketPanel && scrollArea);
    QScrollBar *bar = scrollArea->verticalScrollBar();
    QScroller *scroller = QScroller::scroller(scrollArea->viewport());
    Finger finger(scroller, scrollArea->viewport()->width() / 2);

    // A flick left to run out shows how long the one below would run.
    QElapsedTimer flick;
    finger.swipe(700, 300);
    flick.start();
    QCOMPARE(scroller->state(), QScroller::Scrolling);
    QTRY_COMPARE_WITH_TIMEOUT(scroller->state(), QScroller::Inactive, 20000);
    const int flickRuns = int(flick.elapsed());

    // The same flick; the next basket arrives while the list is still moving.
    bar->setValue(0);
    finger.swipe(700, 300);
    const int released = bar->value();
    QTRY_VERIFY(bar->value() > released);
    QCOMPARE(scroller->state(), QScroller::Scrolling);
    const UpdateBasketPayload next = basketOf(150);
    basketPanel->setPayload(next, context.build);

    // Past the time the flick would have run: the new list has not moved.
    QTest::qWait(flickRuns + 250);
    QCOMPARE(scroller->state(), QScroller::Inactive);
    QCOMPARE(bar->value(), 0);
    const BasketLinesView *list = listOf(panel.get());
    QVERIFY(list);
    QCOMPARE(list->mapTo(scrollArea->viewport(), QPoint(0, 0)), QPoint(0, 0));
    const auto fresh = shown(next, context.build);
    QVERIFY(fresh);
    QCOMPARE(panel->grab().toImage(), fresh->grab().toImage());
}

// An 8 MB article name, comment, box, voucher and topping name: only what a
// line can show is laid out, so the panel is built and painted at once.
void TestBasketWidget::longTextsAreBoundedBeforeLayout()
{
    const std::string huge(8 * 1024 * 1024, 'W');
    UpdateBasketPayload payload = everyKindOfLine();
    payload.basket.vouchers[0].name = huge;
    payload.basket.boxes[0].name = huge;
    for (BasketArticle &line : payload.basket.models) {
        line.article.name = huge;
        if (!line.comment.empty())
            line.comment = huge;
        for (Topping &topping : line.article.toppings)
            topping.name = huge;
        for (Topping &removed : line.article.removeables)
            removed.name = huge;
    }

    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(payload, context.build);
    QVERIFY(panel);
    const BasketLinesView *list = listOf(panel.get());
    QVERIFY(list);
    int longLines = 0;
    for (int i = 0; i < list->lineCount(); ++i) {
        if (list->line(i).kind != BasketLine::Kind::Text)
            continue;
        // What the line holds and what it shapes are bounded ...
        QVERIFY2(list->line(i).label.size() <= maxShownTextLength + 32, qPrintable(QString::number(i)));
        const QString label = list->shownLabel(i);
        QVERIFY(label.size() <= maxShownTextLength);
        if (!list->line(i).label.contains(u"WWWW"_s))
            continue;
        ++longLines;
        // ... and the line is cut with an ellipsis as any long text is.
        QVERIFY2(label.endsWith(u'…'), qPrintable(label.left(40)));
        QVERIFY(label.contains(u"WWW"_s));
    }
    QCOMPARE(longLines, 11);
    QVERIFY(hasInk(panel->grab().toImage(), inWidget(list, panel.get()).intersected(panel->rect()),
                   qRgb(255, 255, 255)));
}

// The lines of `list` that meet the part of it its scroll area shows.
int linesInView(const BasketLinesView &list, const QScrollArea &scrollArea)
{
    const QRect view(QPoint(0, scrollArea.verticalScrollBar()->value()), scrollArea.viewport()->size());
    int count = 0;
    for (int i = 0; i < list.lineCount(); ++i)
        count += list.lineRect(i).intersects(view) ? 1 : 0;
    return count;
}

void TestBasketWidget::onlyLinesInViewAreShaped()
{
    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(basketOf(5000), context.build);
    QVERIFY(panel);
    auto *scrollArea = part<QScrollArea>(panel.get(), u"basketList"_s);
    BasketLinesView *list = listOf(panel.get());
    QVERIFY(scrollArea && list);
    QCOMPARE(list->lineCount(), 2 * 5000 - 1); // each article, a bar between two

    (void)panel->grab();
    const int atTop = linesInView(*list, *scrollArea);
    QVERIFY(atTop > 10);
    QVERIFY2(list->shapedLineCount() > 0 && list->shapedLineCount() <= atTop,
             qPrintable(u"%1 shaped, %2 in view"_s.arg(list->shapedLineCount()).arg(atTop)));

    // Scrolled to its end, the list shapes the lines that came into view, and
    // none of those it scrolled past.
    scrollArea->verticalScrollBar()->setValue(scrollArea->verticalScrollBar()->maximum());
    (void)panel->grab();
    const int atEnd = linesInView(*list, *scrollArea);
    QVERIFY2(list->shapedLineCount() > atTop && list->shapedLineCount() <= atTop + atEnd,
             qPrintable(u"%1 shaped, %2 + %3 in view"_s.arg(list->shapedLineCount()).arg(atTop).arg(atEnd)));
    QCOMPARE(list->shownLabel(list->lineCount() - 1), u"1 x Article 1"_s);
}

// Lines out of view cost no more than reading them: a line's label and price
// text are made from the records when it is first painted, for every kind of
// line, also for a next basket that re-uses the texts shaped before.
void TestBasketWidget::onlyLinesInViewAreFormatted()
{
    UpdateBasketPayload payload = everyKindOfLine();
    const std::vector<BasketArticle> kinds = payload.basket.models;
    for (int i = 0; i < 1000; ++i)
        payload.basket.models.insert(payload.basket.models.end(), kinds.begin(), kinds.end());
    const int lines = int(basketListLines(payload.basket).size());

    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(payload, context.build);
    QVERIFY(panel);
    auto *scrollArea = part<QScrollArea>(panel.get(), u"basketList"_s);
    const BasketLinesView *list = listOf(panel.get());
    QVERIFY(scrollArea && list);
    QCOMPARE(list->lineCount(), lines);

    (void)panel->grab();
    const int atTop = linesInView(*list, *scrollArea);
    QVERIFY(atTop > 10);
    QVERIFY2(list->formattedLineCount() > 0 && list->formattedLineCount() <= atTop,
             qPrintable(u"%1 formatted, %2 in view"_s.arg(list->formattedLineCount()).arg(atTop)));

    scrollArea->verticalScrollBar()->setValue(scrollArea->verticalScrollBar()->maximum());
    (void)panel->grab();
    const int atEnd = linesInView(*list, *scrollArea);
    QVERIFY2(list->formattedLineCount() > atTop && list->formattedLineCount() <= atTop + atEnd,
             qPrintable(u"%1 formatted, %2 + %3 in view"_s.arg(list->formattedLineCount()).arg(atTop).arg(atEnd)));
    // The first entry's comment closes the list.
    QCOMPARE(list->shownLabel(lines - 1), u"bitte gut durchbacken"_s);

    // The next basket is laid out, its scroll range set, before any of its
    // lines has texts; painted, it makes those in view.
    auto *basketPanel = qobject_cast<BasketPanel *>(panel.get());
    QVERIFY(basketPanel);
    basketPanel->setPayload(payload, context.build);
    list = listOf(panel.get());
    QVERIFY(list);
    QCOMPARE(list->lineCount(), lines);
    QVERIFY(scrollArea->verticalScrollBar()->maximum() > 0);
    QCOMPARE(list->formattedLineCount(), 0);
    (void)panel->grab();
    QVERIFY2(list->formattedLineCount() > 0 && list->formattedLineCount() <= linesInView(*list, *scrollArea),
             qPrintable(u"%1 formatted after the next basket"_s.arg(list->formattedLineCount())));
}

void TestBasketWidget::nextBasketPaintsAsAFreshPanel_data()
{
    QTest::addColumn<UpdateBasketPayload>("first");
    QTest::addColumn<UpdateBasketPayload>("next");

    const auto basket = [](std::vector<BasketArticle> models) {
        UpdateBasketPayload payload;
        payload.basket.models = std::move(models);
        payload.order.amount.value = 10;
        return payload;
    };
    const std::string longName = "Pizza with " + std::string(60, 'x') + " and more words than a line can hold";
    QTest::addRow("same basket") << everyKindOfLine() << everyKindOfLine();
    QTest::addRow("price changed") << basket({article("Cola", 1, 2.5), article("Pizza", 1, 9)})
                                   << basket({article("Cola", 1, 3.5), article("Pizza", 1, 9)});
    QTest::addRow("quantity changed") << basket({article("Cola", 1, 2.5)}) << basket({article("Cola", 2, 2.5)});
    QTest::addRow("line added") << basket({article("Cola", 1, 2.5)})
                                << basket({article("Cola", 1, 2.5), article("Wasser", 1, 2)});
    QTest::addRow("line removed") << everyKindOfLine() << basket({article("Cola", 1, 2.5)});
    QTest::addRow("cut label, wider price") << basket({article(longName, 1, 1.5)})
                                            << basket({article(longName, 1, 12345.5)});
}

void TestBasketWidget::nextBasketPaintsAsAFreshPanel()
{
    QFETCH(UpdateBasketPayload, first);
    QFETCH(UpdateBasketPayload, next);
    Context context({u"de"_s, u"DE"_s});

    // The first basket is painted, so its texts are shaped, then the next one
    // takes its place in the same panel.
    const auto panel = shown(first, context.build);
    QVERIFY(panel);
    (void)panel->grab();
    auto *basketPanel = qobject_cast<BasketPanel *>(panel.get());
    QVERIFY(basketPanel);
    basketPanel->setPayload(next, context.build);

    const auto fresh = shown(next, context.build);
    QVERIFY(fresh);
    QCOMPARE(panel->grab().toImage(), fresh->grab().toImage());
}

void TestBasketWidget::longNameIsCutAndPriceKeepsItsWidth()
{
    Context context({u"de"_s, u"DE"_s});
    UpdateBasketPayload payload;
    const std::string longName = "Pizza with " + std::string(40, 'x') + " and a very long list of extra words "
                                 + "that cannot possibly fit on one line of the basket";
    payload.basket.models = {article(longName, 1, 1234.5), article("Cola", 1, 2.5)};
    const auto panel = shown(payload, context.build);
    QVERIFY(panel);
    BasketLinesView *list = listOf(panel.get());
    QVERIFY(list);

    // Models run from the last to the first: Cola, bar, the long line.
    QCOMPARE(list->lineCount(), 3);
    const int index = 2;
    const QString fullLabel = u"1 x "_s + QString::fromStdString(longName);
    QCOMPARE(list->line(index).label, fullLabel);
    const QString shownLabel = list->shownLabel(index);
    QVERIFY2(shownLabel.endsWith(u'…'), qPrintable(shownLabel));
    QVERIFY(shownLabel.size() < fullLabel.size());
    QVERIFY(fullLabel.startsWith(shownLabel.chopped(1)));

    const QString price = list->rightText(index);
    QCOMPARE(price, u"1.234,50\u00A0€"_s);
    const QRect priceRect = list->rightTextRect(index);
    QFont priceFont = list->labelFont(index);
    priceFont.setWeight(QFont::Bold);
    // The price is never squeezed: its room is its whole natural width.
    const qreal priceAdvance = QFontMetricsF(priceFont).horizontalAdvance(price);
    QVERIFY2(qAbs(priceRect.width() - priceAdvance) < 1.0, qPrintable(QString::number(priceAdvance)));
    QVERIFY(priceRect.right() < list->width());
    const QRect labelRect = list->labelRect(index);
    QVERIFY(labelRect.right() < priceRect.left());
    QVERIFY(QFontMetrics(list->labelFont(index)).horizontalAdvance(shownLabel) <= labelRect.width());

    // Both are painted where they are laid out, with room between them.
    const QImage image = list->grab().toImage();
    QVERIFY(hasInk(image, priceRect, qRgb(255, 255, 255)));
    QVERIFY(hasInk(image, labelRect, qRgb(255, 255, 255)));
    const QRect gap(labelRect.right() + 4, labelRect.top(), priceRect.left() - labelRect.right() - 6,
                    labelRect.height());
    QVERIFY(!gap.isEmpty());
    QVERIFY(!hasInk(image, gap, qRgb(255, 255, 255)));
}

void TestBasketWidget::footerLines_data()
{
    QTest::addColumn<std::int64_t>("points");
    QTest::addColumn<double>("change");
    QTest::addColumn<QStringList>("expectedLines"); // object names under the total row, top to bottom

    QTest::addRow("none") << std::int64_t(0) << 0.0 << QStringList{};
    QTest::addRow("bonus only") << std::int64_t(12) << 0.0 << QStringList{u"bonusLine"_s};
    QTest::addRow("change only") << std::int64_t(0) << 4.5 << QStringList{u"changeLine"_s};
    QTest::addRow("both, bonus first") << std::int64_t(12) << 4.5 << QStringList{u"bonusLine"_s, u"changeLine"_s};
}

void TestBasketWidget::footerLines()
{
    QFETCH(std::int64_t, points);
    QFETCH(double, change);
    QFETCH(QStringList, expectedLines);

    Context context({u"de"_s, u"DE"_s});
    UpdateBasketPayload payload = basketOf(2);
    payload.basket.loyaltySystem.points.basketValue = points;
    payload.order.changeAmount = change;
    const auto panel = shown(payload, context.build);
    QVERIFY(panel);

    const QWidget *footer = part<QWidget>(panel.get(), u"footer"_s);
    int previousBottom = part<QLabel>(panel.get(), u"totalAmount"_s)->geometry().bottom();
    for (const QString &name : expectedLines) {
        const auto *line = part<BasketLinesView>(footer, name);
        QVERIFY(line);
        QVERIFY(line->geometry().top() > previousBottom);
        previousBottom = line->geometry().bottom();
        QVERIFY(footer->rect().contains(line->geometry()));
    }
    QCOMPARE(bool(footer->findChild<QWidget *>(u"bonusLine"_s)), expectedLines.contains(u"bonusLine"_s));
    QCOMPARE(bool(footer->findChild<QWidget *>(u"changeLine"_s)), expectedLines.contains(u"changeLine"_s));
}

void TestBasketWidget::language_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QStringList>("texts"); // welcome, total, amount, bonus, points, change, change amount, line price

    QTest::addRow("de_DE") << u"de"_s << u"DE"_s
                           << QStringList{u"Willkommen"_s, u"Gesamt"_s, u"1.234,50\u00A0€"_s, u"Bonuspunkte"_s,
                                          u"12 P."_s, u"Rückgeld"_s, u"5,25\u00A0€"_s, u"2,50\u00A0€"_s};
    QTest::addRow("en_GB") << u"en"_s << u"GB"_s
                           << QStringList{u"Welcome"_s, u"Total"_s, u"£1,234.50"_s, u"Bonus points"_s, u"12 p."_s,
                                          u"Change"_s, u"£5.25"_s, u"£2.50"_s};
    QTest::addRow("de_CH") << u"de"_s << u"CH"_s
                           << QStringList{u"Willkommen"_s, u"Gesamt"_s, u"CHF\u00A01’234.50"_s, u"Bonuspunkte"_s,
                                          u"12 P."_s, u"Rückgeld"_s, u"CHF\u00A05.25"_s, u"CHF\u00A02.50"_s};
    QTest::addRow("cs_CZ") << u"cs"_s << u"CZ"_s
                           << QStringList{u"Vítejte na"_s, u"Celkem"_s, u"1\u00A0234,50\u00A0Kč"_s,
                                          u"Bonusové body"_s, u"12 B."_s, u"Vrácení peněz"_s,
                                          u"5,25\u00A0Kč"_s, u"2,50\u00A0Kč"_s};
}

void TestBasketWidget::language()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QStringList, texts);

    UpdateBasketPayload payload = basketOf(3);
    payload.order.amount.value = 1234.5;
    payload.order.changeAmount = 5.25;
    payload.basket.loyaltySystem.points.basketValue = 12;

    // The panel is first shown in German, then rebuilt in the new language.
    Context german({u"de"_s, u"DE"_s});
    auto before = shown(payload, german.build);
    QVERIFY(before);
    before.reset();

    Context context({language, country});
    const auto panel = shown(payload, context.build);
    QVERIFY(panel);
    QCOMPARE(part<QLabel>(panel.get(), u"welcome"_s)->text(), texts[0]);
    QCOMPARE(part<QLabel>(panel.get(), u"totalLabel"_s)->text(), texts[1]);
    QCOMPARE(part<QLabel>(panel.get(), u"totalAmount"_s)->text(), texts[2]);
    const auto *bonus = part<BasketLinesView>(panel.get(), u"bonusLine"_s);
    const auto *change = part<BasketLinesView>(panel.get(), u"changeLine"_s);
    QVERIFY(bonus && change);
    QCOMPARE(bonus->line(0).label, texts[3]);
    QCOMPARE(bonus->rightText(0), texts[4]);
    QCOMPARE(change->line(0).label, texts[5]);
    QCOMPARE(change->rightText(0), texts[6]);
    QCOMPARE(listOf(panel.get())->rightText(0), texts[7]);
}

void TestBasketWidget::realisticOrder()
{
    QFile file(QStringLiteral(KIVO_TEST_DATA_DIR "/order_message.json"));
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("no order message in the test data");
    const Json message = Json::parse(file.readAll().toStdString());
    const UpdateBasketPayload payload = UpdateBasketPayload::fromJson(message.at("update_basket_payload"));

    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(payload, context.build);
    QVERIFY(panel);
    BasketLinesView *list = listOf(panel.get());
    QVERIFY(list);
    QVERIFY(list->lineCount() > 0);
    // Every price on the list stands inside the panel at full width.
    for (int i = 0; i < list->lineCount(); ++i) {
        if (list->line(i).kind == BasketLine::Kind::Text && list->line(i).showsPrice) {
            QVERIFY(list->rightTextRect(i).left() > list->labelRect(i).left());
            QVERIFY(list->rightTextRect(i).right() < list->width());
        }
    }
    const QImage image = panel->grab().toImage();
    if (const QByteArray dir = qgetenv("KIVO_SCREENSHOT_DIR"); !dir.isEmpty())
        image.save(QString::fromLocal8Bit(dir) + u"/basket.png"_s);
    QVERIFY(hasInk(image, inWidget(list, panel.get()).intersected(image.rect()), qRgb(255, 255, 255)));
}

void TestBasketWidget::linesPaintInTheirOwnRows_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addRow("1") << 1.0;
    QTest::addRow("1.25") << 1.25;
    QTest::addRow("1.5") << 1.5;
    QTest::addRow("1.75") << 1.75;
    QTest::addRow("2") << 2.0;
}

// At every display scale each line paints inside its own rectangle, and a
// removed ingredient's stroke runs through its own text, not another line's.
void TestBasketWidget::linesPaintInTheirOwnRows()
{
    QFETCH(qreal, ratio);
    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(everyKindOfLine(), context.build);
    QVERIFY(panel);
    const BasketLinesView *list = listOf(panel.get());
    QVERIFY(list);

    int struck = 0;
    for (int i = 0; i < list->lineCount(); ++i) {
        const BasketLine &line = list->line(i);
        const QString name = u"line %1 (%2)"_s.arg(i).arg(line.label);
        const QImage image = paintedAlone(*list, i, ratio);
        const QRect ink = inkBounds(image);
        const QRect own = devicePixels(list->lineRect(i), ratio);
        QVERIFY2(!ink.isEmpty(), qPrintable(name));
        QVERIFY2(own.contains(ink), qPrintable(name + u": painted in rows %1-%2, its own are %3-%4"_s
                                                  .arg(ink.top()).arg(ink.bottom()).arg(own.top()).arg(own.bottom())));
        if (line.kind == BasketLine::Kind::Separator) {
            // A bar fills its rows across its width, whatever the scale.
            const QList<int> rows = fullRows(image, QRect(own.left(), 0, own.width() - 1, 1), 1.0);
            QVERIFY2(rows.size() >= int(std::floor(Separator::height * ratio)), qPrintable(name));
            continue;
        }
        if (!line.strikeThrough)
            continue;
        ++struck;
        // The stroke: the rows inked across the whole label. They lie between
        // the text's top and its baseline.
        const QRect label = list->labelRect(i);
        const qreal textWidth = QFontMetricsF(list->labelFont(i)).horizontalAdvance(list->shownLabel(i));
        const QRect columns = devicePixels(QRectF(label.left(), label.top(), textWidth, 1), ratio)
                                  .adjusted(1, 0, -1, 0);
        const QList<int> stroke = fullRows(image, columns, 0.98);
        QVERIFY2(!stroke.isEmpty(), qPrintable(name + u": no stroke"_s));
        const qreal baseline = label.top() + QFontMetricsF(list->labelFont(i)).ascent();
        QVERIFY2(stroke.first() >= label.top() * ratio && stroke.last() < baseline * ratio,
                 qPrintable(name + u": stroke in rows %1-%2, text from %3 to baseline %4"_s
                                       .arg(stroke.first()).arg(stroke.last()).arg(label.top() * ratio)
                                       .arg(baseline * ratio)));
    }
    QCOMPARE(struck, 4); // Zwiebeln and Knoblauch on the pizza, Zwiebeln in the box and in the menu
}

void TestBasketWidget::footerFieldAtEveryScale_data()
{
    linesPaintInTheirOwnRows_data();
}

// The total's white field sits where it sits at scale 1, scaled.
void TestBasketWidget::footerFieldAtEveryScale()
{
    QFETCH(qreal, ratio);
    Context context({u"de"_s, u"DE"_s});
    const auto panel = shown(everyKindOfLine(), context.build);
    QVERIFY(panel);
    const auto *field = part<QLabel>(panel.get(), u"totalAmount"_s);
    QVERIFY(field);

    QImage image(devicePixels(panel->rect(), ratio).size(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    panel->render(&image);
    const QRect expected = devicePixels(inWidget(field, panel.get()), ratio);
    // The white around the field's expected place, with room on every side
    // (the white "Gesamt" stands further left than that).
    const QRect around = expected.adjusted(-int(6 * ratio), -int(6 * ratio), int(6 * ratio), int(6 * ratio));
    QRect white;
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            if (qGray(image.pixel(x, y)) > 250)
                white |= QRect(x, y, 1, 1);
        }
    }
    const auto near = [](int a, int b) { return qAbs(a - b) <= 1; };
    QVERIFY2(near(white.left(), expected.left()) && near(white.right(), expected.right())
                 && near(white.top(), expected.top()) && near(white.bottom(), expected.bottom()),
             qPrintable(u"white field at %1,%2 %3x%4, expected %5,%6 %7x%8"_s.arg(white.x()).arg(white.y())
                            .arg(white.width()).arg(white.height()).arg(expected.x()).arg(expected.y())
                            .arg(expected.width()).arg(expected.height())));
}

void TestBasketWidget::strokeCoversWholePixelsWhenSmoothed_data()
{
    linesPaintInTheirOwnRows_data();
}

// Painted with antialiasing, a removed ingredient's stroke fills whole device
// pixel rows across its text: a stroke between pixel rows would show as a
// faint, blurred double line on a scaled display.
void TestBasketWidget::strokeCoversWholePixelsWhenSmoothed()
{
    QFETCH(qreal, ratio);
    Context context({u"de"_s, u"DE"_s});
    const UpdateBasketPayload payload = everyKindOfLine();
    const auto panel = shown(payload, context.build);
    QVERIFY(panel);
    BasketLinesView *list = listOf(panel.get());
    QVERIFY(list);

    // The same lines unstruck: the pixels that differ are the stroke's.
    BasketLines unstruck = basketListLines(payload.basket);
    for (BasketLine &line : unstruck)
        line.strikeThrough = false;
    const std::unique_ptr<BasketLinesView> plain(BasketLinesView::create(std::move(unstruck), context.build, nullptr));
    QCOMPARE(plain->lineCount(), list->lineCount());
    plain->resize(list->size());

    const QImage struckImage = renderedSmooth(*list, ratio);
    const QImage plainImage = renderedSmooth(*plain, ratio);
    int struck = 0;
    for (int i = 0; i < list->lineCount(); ++i) {
        const BasketLine &line = list->line(i);
        if (!line.strikeThrough)
            continue;
        ++struck;
        const QString name = u"line %1 (%2)"_s.arg(i).arg(line.label);
        const QRgb strokeColor = QColor::fromRgba(line.color).rgb();
        const QRect text = devicePixels(list->labelRect(i), ratio);
        // The stroke's columns, but for the pixel at either end of the text.
        const QRectF stroke = list->strikeThroughRect(i);
        const int left = int(std::ceil(stroke.left() * ratio)) + 1;
        const int right = int(std::floor(stroke.right() * ratio)) - 2;
        QVERIFY2(left < right, qPrintable(name));

        QList<int> rows;
        for (int y = text.top(); y <= text.bottom(); ++y) {
            bool changed = false;
            for (int x = text.left(); x <= text.right(); ++x) {
                const QRgb pixel = struckImage.pixel(x, y);
                if (pixel == plainImage.pixel(x, y))
                    continue;
                changed = true;
                QVERIFY2(pixel == strokeColor,
                         qPrintable(name + u": pixel %1,%2 is %3, partly covered by the stroke"_s.arg(x).arg(y)
                                               .arg(QColor(pixel).name())));
            }
            if (!changed)
                continue;
            rows << y;
            for (int x = left; x <= right; ++x) {
                QVERIFY2(struckImage.pixel(x, y) == strokeColor,
                         qPrintable(name + u": row %1 not filled at %2"_s.arg(y).arg(x)));
            }
        }
        QVERIFY2(!rows.isEmpty(), qPrintable(name + u": no stroke"_s));
        QCOMPARE(rows.last() - rows.first() + 1, rows.size());
        // Through the text, above its baseline.
        const qreal baseline = list->labelRect(i).top() + QFontMetricsF(list->labelFont(i)).ascent();
        QVERIFY2(rows.first() >= text.top() && rows.last() < baseline * ratio,
                 qPrintable(name + u": stroke in rows %1-%2, text from %3 to baseline %4"_s.arg(rows.first())
                                       .arg(rows.last()).arg(text.top()).arg(baseline * ratio)));
    }
    QCOMPARE(struck, 4);
}

QTEST_MAIN(TestBasketWidget)
#include "tst_basket_widget.moc"

/*
 * Checks how a basket is turned into the lines, bars, sums and footer values of the customer
 * display. Small builders make articles, menus, toppings and slots; the tests pass them to
 * linesOf(), boxBlocks(), articlesOutsideBoxes(), basketListLines(), basketFooter() and
 * shownText() and compare what comes back. Layout results go through describe() first, so a
 * failure prints readable strings instead of structures. The test class has no fields, so every
 * test builds its own data and none depends on the order of calls.
 */
#include "kivo_customerapp/components/basket/basket_lines.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

// Lines are compared in a compact written form, so a table row reads like the
// screen: "inset|label|price|colour" for a text line ("*x*" bold, "~x~" struck
// through, "_x_" italic; price "-" for the dash, "" for none) and "inset|light"
// or "inset|dark" for a bar.
namespace {

// NaN is unequal to everything, itself included, and every ordering test with it is false. The
// rows using it therefore tell "greater than 0" conditions from "not 0" ones.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Writes one line in the compact form. The marks nest in a fixed order, bold innermost, then
// struck through, then italic, so a line with all three reads "_~*x*~_". Expected strings must
// follow that nesting.
QString describe(const BasketLine &line)
{
    const QString inset = QString::number(line.inset);
    if (line.kind == BasketLine::Kind::Separator) {
        if (line.color == Separator::lightColor)
            return inset + u"|light"_s;
        if (line.color == Separator::darkColor)
            return inset + u"|dark"_s;
        // A bar in neither known colour is written with its hex value, so a wrong colour shows in
        // the failure message instead of passing for light or dark.
        return inset + u"|bar#"_s + QString::number(line.color, 16);
    }
    QString label = line.label;
    if (line.labelBold)
        label = u'*' + label + u'*';
    if (line.strikeThrough)
        label = u'~' + label + u'~';
    if (line.italic)
        label = u'_' + label + u'_';
    QString price;
    // Three cases are kept apart: no price column gives "", a column without a value gives "-",
    // and a value gives its number. QString::number() writes six significant digits, so 17.8 reads
    // "17.8" and smaller differences between prices do not show here.
    if (line.showsPrice) {
        price = line.price ? QString::number(*line.price) : u"-"_s;
        if (line.priceBold)
            price = u'*' + price + u'*';
    }
    // A colour that is neither the main nor the secondary one falls through to its hex value,
    // which matches no expected string in the tables.
    const QString color = line.color == mainTextColor        ? u"main"_s
                          : line.color == secondaryTextColor ? u"sec"_s
                                                             : QString::number(line.color, 16);
    return inset + u'|' + label + u'|' + price + u'|' + color;
}

QStringList describe(const BasketLines &lines)
{
    QStringList result;
    for (const BasketLine &line : lines)
        result.append(describe(line));
    return result;
}

Topping topping(std::string name, std::int64_t quantity, double amount)
{
    return Topping{.name = std::move(name), .quantity = quantity, .amount = amount};
}

// Quantity, amount and box belong to the basket entry, while the name sits in its nested article.
// Without a boxId the entry belongs to no box, which differs from boxId 0.
BasketArticle line(std::string name, std::int64_t quantity, double amount,
                   std::optional<std::int64_t> boxId = std::nullopt)
{
    BasketArticle result;
    result.quantity = quantity;
    result.amount = amount;
    result.article.name = std::move(name);
    result.boxId = boxId;
    return result;
}

// A menu slot is a bare Article, so here quantity and amount are set on the article itself, unlike
// in line().
Article slot(std::string name, std::int64_t quantity, double amount)
{
    Article result;
    result.name = std::move(name);
    result.quantity = quantity;
    result.amount = amount;
    return result;
}

// Sets menuSlots even when the given list is empty. An entry from menu() with {} thus holds an
// empty list, where one from line() has menuSlots left untouched; the "empty menuSlots" row relies
// on this.
BasketArticle menu(std::string name, std::int64_t quantity, double amount, std::vector<Article> slots,
                   std::optional<std::int64_t> boxId = std::nullopt)
{
    BasketArticle result = line(std::move(name), quantity, amount, boxId);
    result.menuSlots = std::move(slots);
    return result;
}

QStringList names(const std::vector<BasketArticle> &articles)
{
    QStringList result;
    for (const BasketArticle &article : articles)
        result.append(QString::fromStdString(article.article.name));
    return result;
}

} // namespace

// QTest keeps the values of a data column by their meta type. The macro has to stand outside any
// namespace and ahead of the first addColumn() or QFETCH that names the type.
Q_DECLARE_METATYPE(ArticleWidget)
Q_DECLARE_METATYPE(ArticleListWidget)
Q_DECLARE_METATYPE(Basket)
Q_DECLARE_METATYPE(UpdateBasketPayload)
Q_DECLARE_METATYPE(BasketFooter)

class TestBasketLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest pairs a test with its table by name: articleLines_data() runs before articleLines()
    // and fills its rows. Rename both together, or QFETCH finds no data.
    void articleLines_data();
    void articleLines();
    void articleListLines_data();
    void articleListLines();
    void boxMembership_data();
    void boxMembership();
    void boxSums();
    void boxBlockLines();
    void voucherLines();
    void basketListOrder();
    void footer_data();
    void footer();
    void shownTextIsBounded_data();
    void shownTextIsBounded();
};

void TestBasketLines::articleLines_data()
{
    // Each row must stream its values in the order of these columns, and QFETCH looks them up by
    // exactly these names and types.
    QTest::addColumn<ArticleWidget>("article");
    QTest::addColumn<QStringList>("expected");

    // The base of the table: the rows below copy it and change only what they are about, so the
    // header line stays the same in most expectations.
    ArticleWidget pizza;
    pizza.name = u"Pizza Margherita"_s;
    pizza.quantity = 2;
    pizza.amount = 17.8;
    pizza.bold = true;

    QTest::addRow("name line only") << pizza << QStringList{u"0|*2 x Pizza Margherita*|*17.8*|main"_s};

    // The header writes an amount of 0 as "0". Only topping and removed lines turn it into a dash.
    ArticleWidget plain = pizza;
    plain.bold = false;
    plain.quantity = 0;
    plain.amount = 0.0;
    QTest::addRow("quantity and amount 0 still show, not bold")
        << plain << QStringList{u"0|0 x Pizza Margherita|*0*|main"_s};

    // Large enough that a locale's grouping would show, as in 1,234,567.
    ArticleWidget large = pizza;
    large.quantity = 1234567;
    QTest::addRow("quantity without grouping")
        << large << QStringList{u"0|*1234567 x Pizza Margherita*|*17.8*|main"_s};

    // A topping shows its price only if that is greater than 0: 1.5 and 0.5 are written, while 0,
    // -0.3 and NaN all give the dash. The quantity is written in each case.
    ArticleWidget toppings = pizza;
    toppings.toppings = {topping("Salami", 1, 1.5), topping("Olives", 2, 0.5), topping("Basil", 1, 0.0),
                         topping("Rebate", 1, -0.3), topping("Broken", 1, notANumber)};
    QTest::addRow("topping prices: dash for 0, negative and NaN")
        << toppings
        << QStringList{u"0|*2 x Pizza Margherita*|*17.8*|main"_s, u"0|- 1 x Salami|1.5|sec"_s,
                       u"0|- 2 x Olives|0.5|sec"_s, u"0|- 1 x Basil|-|sec"_s, u"0|- 1 x Rebate|-|sec"_s,
                       u"0|- 1 x Broken|-|sec"_s};

    // Neither the amount 0.8 nor the quantity 3 may reach the screen: a removed ingredient shows
    // its name and a dash.
    ArticleWidget removed = pizza;
    removed.removeables = {topping("Onions", 1, 0.8), topping("Garlic", 3, 0.0)};
    QTest::addRow("removed ingredients always dash, struck through")
        << removed
        << QStringList{u"0|*2 x Pizza Margherita*|*17.8*|main"_s, u"0|~- Onions~|-|sec"_s,
                       u"0|~- Garlic~|-|sec"_s};

    // Unlike a topping price, a deposit is hidden only when it equals 0. -0.0 equals 0.0 and is
    // hidden too; -0.25 and NaN differ from 0 and get a line.
    const struct
    {
        const char *name;
        double deposit;
        QString shown; // empty: no deposit line
    } deposits[] = {
        {"deposit 0 hidden", 0.0, {}},
        {"deposit -0 hidden", -0.0, {}},
        {"deposit 0.25 shown", 0.25, u"0|inkl. Pfand|0.25|sec"_s},
        {"deposit negative shown", -0.25, u"0|inkl. Pfand|-0.25|sec"_s},
        {"deposit NaN shown", notANumber, u"0|inkl. Pfand|nan|sec"_s},
    };
    for (const auto &row : deposits) {
        ArticleWidget withDeposit = pizza;
        withDeposit.deposit = row.deposit;
        QStringList expected{u"0|*2 x Pizza Margherita*|*17.8*|main"_s};
        if (!row.shown.isEmpty())
            expected.append(row.shown);
        QTest::addRow("%s", row.name) << withDeposit << expected;
    }

    // The comment is tested for being empty, not trimmed first, so a single blank still makes a
    // line. A comment line has no price column, hence the empty field between the bars.
    ArticleWidget blank = pizza;
    blank.comment = u" "_s;
    QTest::addRow("comment of one blank shown")
        << blank << QStringList{u"0|*2 x Pizza Margherita*|*17.8*|main"_s, u"0|_ _||sec"_s};

    // Fixes the order below the header: toppings, removed ingredients, deposit, comment.
    ArticleWidget everything = pizza;
    everything.toppings = {topping("Salami", 1, 1.5)};
    everything.removeables = {topping("Onions", 1, 0.0)};
    everything.deposit = 0.15;
    everything.comment = u"well done, please"_s;
    QTest::addRow("all lines in order")
        << everything
        << QStringList{u"0|*2 x Pizza Margherita*|*17.8*|main"_s, u"0|- 1 x Salami|1.5|sec"_s,
                       u"0|~- Onions~|-|sec"_s, u"0|inkl. Pfand|0.15|sec"_s, u"0|_well done, please_||sec"_s};
}

void TestBasketLines::articleLines()
{
    QFETCH(ArticleWidget, article);
    QFETCH(QStringList, expected);

    const BasketLines lines = linesOf(article);
    QCOMPARE(describe(lines), expected);
    // The deposit's NaN reaches the formatter as NaN, which writes it "NaN".
    for (const BasketLine &l : lines) {
        // Applies to the NaN deposit row alone. Checking l.price first keeps an absent value from
        // being dereferenced; a missing deposit line would already have failed the comparison
        // above.
        if (l.label == u"inkl. Pfand"_s && std::isnan(article.deposit))
            QVERIFY(l.price && std::isnan(*l.price));
    }
}

void TestBasketLines::articleListLines_data()
{
    QTest::addColumn<ArticleListWidget>("list");
    QTest::addColumn<QStringList>("expected");

    const BasketArticle pizza = line("Pizza", 1, 9.5);
    const BasketArticle cola = line("Cola", 2, 5.0);
    // The slots add up to 10.5, not 12.9: the header shows the menu's own amount.
    const BasketArticle lunch = menu("Lunch menu", 1, 12.9, {slot("Burger", 1, 8.0), slot("Fries", 1, 2.5)});

    QTest::addRow("empty") << ArticleListWidget{{}, false} << QStringList{};
    QTest::addRow("one line, no bar") << ArticleListWidget{{pizza}, false}
                                      << QStringList{u"0|*1 x Pizza*|*9.5*|main"_s};
    QTest::addRow("light bars between, none after the last")
        << ArticleListWidget{{pizza, cola, pizza}, false}
        << QStringList{u"0|*1 x Pizza*|*9.5*|main"_s, u"0|light"_s, u"0|*2 x Cola*|*5*|main"_s, u"0|light"_s,
                       u"0|*1 x Pizza*|*9.5*|main"_s};
    // Indenting takes the bold from the label only; the price stays bold.
    QTest::addRow("indented: inset 24, names not bold")
        << ArticleListWidget{{pizza, cola}, true}
        << QStringList{u"24|1 x Pizza|*9.5*|main"_s, u"24|light"_s, u"24|2 x Cola|*5*|main"_s};

    // A menu opens with a dark bar at its own inset, and its slots stand 24 further in with light
    // bars between them. Nothing follows the last slot unless another entry comes after the menu.
    const QStringList lunchLines{u"0|*1 x Lunch menu*|*12.9*|main"_s, u"0|dark"_s, u"24|1 x Burger|*8*|main"_s,
                                 u"24|light"_s, u"24|1 x Fries|*2.5*|main"_s};
    QTest::addRow("menu last: ends with its last slot") << ArticleListWidget{{pizza, lunch}, false}
                                                        << (QStringList{u"0|*1 x Pizza*|*9.5*|main"_s, u"0|light"_s}
                                                            + lunchLines);
    QTest::addRow("menu followed by a line: dark bar, no light one")
        << ArticleListWidget{{lunch, pizza}, false}
        << (lunchLines + QStringList{u"0|dark"_s, u"0|*1 x Pizza*|*9.5*|main"_s});
    // Insets add up: the box gives 24 and the menu another 24 for its slots. The closing dark bar
    // returns to the menu's inset of 24, not the slots' 48.
    QTest::addRow("menu in a box: inset 24, slots 48, header still bold")
        << ArticleListWidget{{lunch, cola}, true}
        << QStringList{u"24|*1 x Lunch menu*|*12.9*|main"_s, u"24|dark"_s, u"48|1 x Burger|*8*|main"_s,
                       u"48|light"_s, u"48|1 x Fries|*2.5*|main"_s, u"24|dark"_s, u"24|2 x Cola|*5*|main"_s};

    BasketArticle menuSlotDetails = menu("Kids menu", 1, 6.0, {slot("Nuggets", 6, 4.0)});
    menuSlotDetails.deposit = 0.25;          // the menu's own deposit and comment are not shown
    menuSlotDetails.comment = "hidden";
    menuSlotDetails.article.toppings = {topping("Hidden", 1, 1.0)};
    // A reference into the stored list, so the changes below reach menuSlotDetails itself. They
    // must come before the row is added, which takes the value as it is then.
    Article &nuggets = menuSlotDetails.menuSlots->front();
    nuggets.toppings = {topping("Dip", 1, 0.5)};
    nuggets.removeables = {topping("Salt", 1, 0.0)};
    nuggets.deposit = 0.1;
    nuggets.comment = "no ice";
    QTest::addRow("slot details from the slot itself")
        << ArticleListWidget{{menuSlotDetails}, false}
        << QStringList{u"0|*1 x Kids menu*|*6*|main"_s, u"0|dark"_s, u"24|6 x Nuggets|*4*|main"_s,
                       u"24|- 1 x Dip|0.5|sec"_s, u"24|~- Salt~|-|sec"_s, u"24|inkl. Pfand|0.1|sec"_s,
                       u"24|_no ice_||sec"_s};

    // With no slots to list, the entry is laid out like any article: its own topping, deposit and
    // comment appear, and the bar after it is light, not dark.
    BasketArticle emptyMenu = menu("Pasta", 1, 8.0, {});
    emptyMenu.article.toppings = {topping("Cheese", 1, 1.0)};
    emptyMenu.deposit = 0.5;
    emptyMenu.comment = "extra hot";
    QTest::addRow("empty menuSlots: a plain line with its details")
        << ArticleListWidget{{emptyMenu, pizza}, false}
        << QStringList{u"0|*1 x Pasta*|*8*|main"_s, u"0|- 1 x Cheese|1|sec"_s, u"0|inkl. Pfand|0.5|sec"_s,
                       u"0|_extra hot_||sec"_s, u"0|light"_s, u"0|*1 x Pizza*|*9.5*|main"_s};
}

void TestBasketLines::articleListLines()
{
    QFETCH(ArticleListWidget, list);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(linesOf(list)), expected);
}

void TestBasketLines::boxMembership_data()
{
    QTest::addColumn<Basket>("basket");
    QTest::addColumn<QList<QStringList>>("inBoxes"); // per box, in display order
    QTest::addColumn<QStringList>("outside");

    // Entries are taken from last to first, while boxes keep their own order. Of a1, loose1, b1,
    // a2, loose2, box 7 gets a2 then a1, box 9 gets b1, and loose2 then loose1 stay outside.
    Basket basket;
    basket.boxes = {Box{.id = 7, .name = "Box A"}, Box{.id = 9, .name = "Box B"}};
    basket.models = {line("a1", 1, 1.0, 7), line("loose1", 1, 1.0), line("b1", 1, 1.0, 9),
                     line("a2", 1, 1.0, 7), line("loose2", 1, 1.0)};
    QTest::addRow("each box its lines, last entry first")
        << basket << QList<QStringList>{{u"a2"_s, u"a1"_s}, {u"b1"_s}} << QStringList{u"loose2"_s, u"loose1"_s};

    // An entry whose box does not exist must not vanish: 42 and 0 match no id here, so both are
    // listed outside.
    Basket unknown;
    unknown.boxes = {Box{.id = 7, .name = "Box A"}};
    unknown.models = {line("in box", 1, 1.0, 7), line("unknown box", 1, 1.0, 42), line("zero, no box 0", 1, 1.0, 0)};
    QTest::addRow("boxId naming no box stands outside")
        << unknown << QList<QStringList>{{u"in box"_s}} << QStringList{u"zero, no box 0"_s, u"unknown box"_s};

    // The counterpart of the row above: 0 is an ordinary id once a box carries it, and does not
    // mean "no box".
    Basket zero;
    zero.boxes = {Box{.id = 0, .name = "Box zero"}};
    zero.models = {line("in box zero", 1, 1.0, 0), line("loose", 1, 1.0)};
    QTest::addRow("boxId 0 with a box 0: in that box only")
        << zero << QList<QStringList>{{u"in box zero"_s}} << QStringList{u"loose"_s};

    Basket twins;
    twins.boxes = {Box{.id = 3, .name = "First"}, Box{.id = 3, .name = "Second"}};
    twins.models = {line("x", 1, 1.0, 3)};
    QTest::addRow("two boxes with one id: the first holds the line")
        << twins << QList<QStringList>{{u"x"_s}, {}} << QStringList{};

    // A box without entries still gets its block. The inner braces in the expected value are one
    // empty list for that one box.
    Basket emptyBox;
    emptyBox.boxes = {Box{.id = 5, .name = "Empty"}};
    emptyBox.models = {line("loose", 1, 1.0)};
    QTest::addRow("box that no line names") << emptyBox << QList<QStringList>{{}} << QStringList{u"loose"_s};
}

void TestBasketLines::boxMembership()
{
    QFETCH(Basket, basket);
    QFETCH(QList<QStringList>, inBoxes);
    QFETCH(QStringList, outside);

    const std::vector<BoxWidget> blocks = boxBlocks(basket);
    // Compared before the loop, which indexes basket.boxes by the position of the block.
    QCOMPARE(blocks.size(), basket.boxes.size());
    QList<QStringList> actual;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        QCOMPARE(blocks[i].box, basket.boxes[i]);
        actual.append(names(blocks[i].basketArticles));
    }
    QCOMPARE(actual, inBoxes);
    QCOMPARE(names(articlesOutsideBoxes(basket)), outside);

    // Every line of the basket is shown exactly once.
    qsizetype shown = outside.size();
    // The expected lists already match the actual ones at this point, so this count also catches a
    // row whose expectation leaves out an entry of its basket.
    for (const QStringList &box : inBoxes)
        shown += box.size();
    QCOMPARE(shown, qsizetype(basket.models.size()));
}

void TestBasketLines::boxSums()
{
    Basket basket;
    basket.boxes = {Box{.id = 1, .name = "Family box"}, Box{.id = 2, .name = "Empty box"}};
    BasketArticle pizza = line("Pizza", 1, 9.5, 1);
    pizza.deposit = 2.0; // deposits are not added
    // The menu counts with its own 12.25 and not its slot's 10.0, the cola's 0.1 is added once
    // despite quantity 2, and the entry outside any box is left out. The sum is 22.05.
    basket.models = {pizza, menu("Menu", 1, 12.25, {slot("Burger", 1, 10.0)}, 1), line("Outside", 1, 100.0),
                     line("Cola", 2, 0.1, 1), line("Water", 1, 0.2, 1)};

    const std::vector<BoxWidget> blocks = boxBlocks(basket);
    QCOMPARE(blocks.size(), 2u);
    // Added from the last entry to the first, in double precision.
    QCOMPARE(blocks[0].sum, 0.0 + 0.2 + 0.1 + 12.25 + 9.5);
    // QCOMPARE allows doubles a small relative difference, but next to 0 that leaves no room: the
    // empty box must sum to exactly 0.
    QCOMPARE(blocks[1].sum, 0.0);
}

void TestBasketLines::boxBlockLines()
{
    // The articles add up to 14.5, not 22.4, which shows that linesOf() prints the stored sum and
    // does not add again. It also keeps the given order; the reversal belongs to boxBlocks().
    const BoxWidget box{.box = Box{.id = 1, .name = "Party box"},
                        .sum = 22.4,
                        .basketArticles = {line("Pizza", 1, 9.5, 1), line("Cola", 2, 5.0, 1)}};
    QCOMPARE(describe(linesOf(box)),
             (QStringList{u"0|*Party box*|*22.4*|main"_s, u"0|dark"_s, u"24|1 x Pizza|*9.5*|main"_s, u"24|light"_s,
                          u"24|2 x Cola|*5*|main"_s, u"0|dark"_s}));

    // An empty box keeps both its opening and its closing dark bar, so two bars follow each other,
    // and its sum of 0 is written as a number.
    const BoxWidget empty{.box = Box{.id = 2, .name = "Empty"}, .sum = 0.0, .basketArticles = {}};
    QCOMPARE(describe(linesOf(empty)), (QStringList{u"0|*Empty*|*0*|main"_s, u"0|dark"_s, u"0|dark"_s}));
}

void TestBasketLines::voucherLines()
{
    QVERIFY(linesOf(VoucherListWidget{}).empty());

    // Each voucher is followed by a light bar, the last one included, whereas an article list has
    // none after its last entry.
    const VoucherListWidget vouchers{{Voucher{.name = "Welcome voucher", .amount = -5.0, .quantity = 1},
                                      Voucher{.name = "Coffee", .amount = -1.5, .quantity = 2}}};
    QCOMPARE(describe(linesOf(vouchers)),
             (QStringList{u"0|*1 x Welcome voucher*|*-5*|main"_s, u"0|light"_s, u"0|*2 x Coffee*|*-1.5*|main"_s,
                          u"0|light"_s}));
}

void TestBasketLines::basketListOrder()
{
    Basket basket;
    // The boxed entry stands between the loose ones, so the expected order cannot come from the
    // basket's own sequence: vouchers come first, then boxes, then loose entries from last to
    // first.
    basket.models = {line("first loose", 1, 1.0), line("in box", 1, 2.0, 4), line("last loose", 1, 3.0)};
    basket.boxes = {Box{.id = 4, .name = "Box"}};
    basket.vouchers = {Voucher{.name = "Voucher", .amount = -2.0, .quantity = 1}};

    QCOMPARE(describe(basketListLines(basket)),
             (QStringList{u"0|*1 x Voucher*|*-2*|main"_s, u"0|light"_s, u"0|*Box*|*2*|main"_s, u"0|dark"_s,
                          u"24|1 x in box|*2*|main"_s, u"0|dark"_s, u"0|*1 x last loose*|*3*|main"_s, u"0|light"_s,
                          u"0|*1 x first loose*|*1*|main"_s}));
    QVERIFY(basketListLines(Basket{}).empty());
}

void TestBasketLines::footer_data()
{
    QTest::addColumn<UpdateBasketPayload>("payload");
    QTest::addColumn<BasketFooter>("expected");

    // Points and change are left at their defaults here, and the footer is expected to carry
    // neither.
    UpdateBasketPayload base;
    base.order.amount.value = 23.5;
    base.basket.amount = 99.0; // the total is the order's, not the basket's
    QTest::addRow("total only") << base << BasketFooter{23.5, std::nullopt, std::nullopt};

    // Points and change appear only when greater than 0. An absent value is nullopt, not 0, so 0,
    // -3, -1.0 and NaN all expect nullopt.
    const struct
    {
        const char *name;
        std::int64_t points;
        double change;
        BasketFooter expected;
    } rows[] = {
        {"bonus 12", 12, 0.0, {23.5, 12, std::nullopt}},
        {"bonus 0 hidden", 0, 0.0, {23.5, std::nullopt, std::nullopt}},
        {"bonus negative hidden", -3, 0.0, {23.5, std::nullopt, std::nullopt}},
        {"change 6.5", 0, 6.5, {23.5, std::nullopt, 6.5}},
        {"change negative hidden", 0, -1.0, {23.5, std::nullopt, std::nullopt}},
        {"change NaN hidden", 0, notANumber, {23.5, std::nullopt, std::nullopt}},
        {"bonus and change", 40, 1.25, {23.5, 40, 1.25}},
    };
    for (const auto &row : rows) {
        UpdateBasketPayload payload = base;
        payload.basket.loyaltySystem.points.basketValue = row.points;
        payload.order.changeAmount = row.change;
        QTest::addRow("%s", row.name) << payload << row.expected;
    }
}

void TestBasketLines::footer()
{
    QFETCH(UpdateBasketPayload, payload);
    QFETCH(BasketFooter, expected);
    QCOMPARE(basketFooter(payload), expected);
}

void TestBasketLines::shownTextIsBounded_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("expected");

    // Built from the constant, so the expectations follow it if it changes. The 5000-character
    // inputs below must stay longer than the bound for their rows to test a cut.
    const QString thousand(maxShownTextLength, u'a');
    QTest::addRow("short text whole") << QByteArray("Pizza") << u"Pizza"_s;
    QTest::addRow("empty") << QByteArray() << QString();
    QTest::addRow("exactly the bound") << thousand.toUtf8() << thousand;
    QTest::addRow("8 MB cut to the bound") << QByteArray(8 * 1024 * 1024, 'a') << thousand;
    // Four-byte characters are two UTF-16 units: the cut never splits one.
    const QString emoji = u"\U0001F355"_s;
    // The leading "b" shifts the pairs to odd positions, so an even bound falls inside one. With a
    // bound of 10, for example, (10 - 1) / 2 gives 4 emoji: 9 units are kept and the tenth, half a
    // pair, is dropped.
    QTest::addRow("no half character at the cut")
        << (u"b"_s + emoji.repeated(3000)).toUtf8() << u"b"_s + emoji.repeated((maxShownTextLength - 1) / 2);
    // A decoded prefix that ends inside a character loses it, not the text before.
    const QString umlaut = u"ä"_s;
    // Each "ä" takes two bytes in UTF-8 but one UTF-16 unit. The bound counts units, so a cut made
    // by bytes would keep only half as many characters.
    QTest::addRow("multi-byte text cut whole")
        << umlaut.repeated(5000).toUtf8() << umlaut.repeated(maxShownTextLength);
    QTest::addRow("invalid bytes replaced, still bounded")
        << QByteArray(5000, '\xff') << QString(maxShownTextLength, QChar::ReplacementCharacter);
}

void TestBasketLines::shownTextIsBounded()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, expected);
    const QString shown = shownText(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    // Lengths are compared first, so a wrong cut is reported as two numbers before the long
    // strings are compared.
    QCOMPARE(shown.size(), expected.size());
    QCOMPARE(shown, expected);
    // The overload for text that is already decoded must cut at the same place as the one for
    // UTF-8.
    QCOMPARE(shownText(QString::fromUtf8(utf8)), expected);

    // Every text a basket line shows goes through it.
    BasketArticle line;
    line.quantity = 1;
    line.article.name = utf8.toStdString();
    line.comment = utf8.toStdString();
    // From here on the locals line and topping hide the builder functions of the same names, so
    // those cannot be called in the rest of this test.
    Topping topping;
    topping.name = utf8.toStdString();
    line.article.toppings = {topping};
    line.article.removeables = {topping};
    // The 8 extra characters leave room for what is put around the text: "1 x " takes 4 and "- 1 x
    // " takes 6. The bound applies to the name or comment, not to the finished label.
    for (const BasketLine &shownLine : linesOf(ArticleListWidget{{line}, false}))
        QVERIFY(shownLine.label.size() <= maxShownTextLength + 8);
}

// Runs the tests without creating an application object, so code that needs one or an event loop
// cannot be tested here as it stands.
QTEST_APPLESS_MAIN(TestBasketLines)
#include "tst_basket_lines.moc"

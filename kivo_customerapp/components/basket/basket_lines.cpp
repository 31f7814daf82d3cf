#include "kivo_customerapp/components/basket/basket_lines.h"

#include <QStringBuilder>

#include <algorithm>
#include <iterator>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

// Quantities are plain decimal integers in every language, never grouped.
QString quantityAndName(std::int64_t quantity, const std::string &name)
{
    return QString::number(quantity) % u" x "_s % shownText(name);
}

// A regular line in the given colour; callers set what differs.
BasketLine textLine(QString label, std::optional<double> price, QRgb color)
{
    BasketLine line;
    line.label = std::move(label);
    line.price = price;
    line.color = color;
    return line;
}

BasketLine textLine(const LabelAndPrice &element)
{
    BasketLine line;
    line.label = element.label;
    line.price = element.price;
    line.labelBold = element.labelBold;
    line.priceBold = element.priceBold;
    line.strikeThrough = element.strikeThrough;
    line.color = element.color;
    return line;
}

// A header line: label and price in bold, main colour.
BasketLine boldLine(QString label, double price)
{
    BasketLine line = textLine(std::move(label), price, mainTextColor);
    line.labelBold = true;
    line.priceBold = true;
    return line;
}

// Appends `lines`, moved `inset` further to the right.
void appendInset(BasketLines &into, BasketLines &&lines, int inset)
{
    for (BasketLine &line : lines) {
        line.inset += inset;
        into.push_back(std::move(line));
    }
}

void append(BasketLines &into, BasketLines &&lines)
{
    appendInset(into, std::move(lines), 0);
}

bool isMenu(const BasketArticle &basketArticle)
{
    return basketArticle.menuSlots && !basketArticle.menuSlots->empty();
}

// The index in `boxes` of the box that owns a line with this boxId, if any.
std::optional<std::size_t> owningBox(const std::vector<Box> &boxes, const std::optional<std::int64_t> &boxId)
{
    if (!boxId)
        return std::nullopt;
    const auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Box &box) { return box.id == *boxId; });
    if (it == boxes.end())
        return std::nullopt;
    return static_cast<std::size_t>(std::distance(boxes.begin(), it));
}

void appendToppings(BasketLines &into, const std::vector<Topping> &toppings)
{
    for (const Topping &topping : toppings) {
        // Free toppings, and amounts that are no price at all (NaN), read "-".
        const std::optional<double> price = topping.amount > 0.0 ? std::optional(topping.amount) : std::nullopt;
        into.push_back(textLine(u"- "_s % quantityAndName(topping.quantity, topping.name), price,
                                secondaryTextColor));
    }
}

void appendRemovables(BasketLines &into, const std::vector<Topping> &removeables)
{
    for (const Topping &removed : removeables) {
        BasketLine line = textLine(u"- "_s % shownText(removed.name), std::nullopt, secondaryTextColor);
        line.strikeThrough = true;
        into.push_back(std::move(line));
    }
}

void appendDeposit(BasketLines &into, double deposit)
{
    // -0.0 compares equal to 0.0 and is hidden too; NaN is shown.
    if (deposit != 0.0)
        into.push_back(textLine(u"inkl. Pfand"_s, deposit, secondaryTextColor));
}

void appendComment(BasketLines &into, QString comment)
{
    if (comment.isEmpty())
        return;
    BasketLine line = textLine(std::move(comment), std::nullopt, secondaryTextColor);
    line.showsPrice = false;
    line.italic = true;
    into.push_back(std::move(line));
}

// An article's lines, `inset` from the left: the name line, then toppings,
// removed ingredients, deposit and comment. Read from the records in place:
// a basket of thousands of lines is not copied on its way to the screen.
void appendArticle(BasketLines &into, QString name, std::int64_t quantity, double amount, bool bold,
                   const std::vector<Topping> &toppings, const std::vector<Topping> &removeables, double deposit,
                   QString comment, int inset)
{
    const std::size_t first = into.size();
    into.push_back(textLine(QString::number(quantity) % u" x "_s % name, amount, mainTextColor));
    into.back().labelBold = bold;
    into.back().priceBold = true;
    appendToppings(into, toppings);
    appendRemovables(into, removeables);
    appendDeposit(into, deposit);
    appendComment(into, std::move(comment));
    for (std::size_t i = first; i < into.size(); ++i)
        into[i].inset += inset;
}

void appendMenu(BasketLines &into, const BasketArticle &menu, bool trailingSeparator, int inset)
{
    const std::size_t first = into.size();
    into.push_back(boldLine(quantityAndName(menu.quantity, menu.article.name), menu.amount));
    into.push_back(BasketLine::separator(Separator::darkColor));
    if (menu.menuSlots) {
        const std::vector<Article> &slots = *menu.menuSlots;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const Article &slot = slots[i];
            appendArticle(into, shownText(slot.name), slot.quantity, slot.amount, false, slot.toppings,
                          slot.removeables, slot.deposit, shownText(slot.comment), ArticleListWidget::levelInset);
            if (i + 1 < slots.size())
                into.push_back(BasketLine::separator(Separator::lightColor, ArticleListWidget::levelInset));
        }
    }
    if (trailingSeparator)
        into.push_back(BasketLine::separator(Separator::darkColor));
    for (std::size_t i = first; i < into.size(); ++i)
        into[i].inset += inset;
}

// The lines of an article list (see ArticleListWidget) over articles held elsewhere.
void appendArticleList(BasketLines &into, const std::vector<const BasketArticle *> &articles, bool indented)
{
    const int inset = indented ? ArticleListWidget::levelInset : 0;
    for (std::size_t i = 0; i < articles.size(); ++i) {
        const BasketArticle &basketArticle = *articles[i];
        const bool last = i + 1 == articles.size();
        if (isMenu(basketArticle)) {
            // A menu closes with its own dark bar instead of a light one.
            appendMenu(into, basketArticle, !last, inset);
            continue;
        }
        const Article &article = basketArticle.article;
        appendArticle(into, shownText(article.name), basketArticle.quantity, basketArticle.amount, !indented,
                      article.toppings, article.removeables, basketArticle.deposit,
                      shownText(basketArticle.comment), inset);
        if (!last)
            into.push_back(BasketLine::separator(Separator::lightColor, inset));
    }
}

std::vector<const BasketArticle *> pointersTo(const std::vector<BasketArticle> &articles)
{
    std::vector<const BasketArticle *> pointers;
    pointers.reserve(articles.size());
    for (const BasketArticle &article : articles)
        pointers.push_back(&article);
    return pointers;
}

void appendBox(BasketLines &into, const Box &box, double sum, const std::vector<const BasketArticle *> &articles)
{
    into.push_back(boldLine(shownText(box.name), sum));
    into.push_back(BasketLine::separator(Separator::darkColor));
    appendArticleList(into, articles, true);
    into.push_back(BasketLine::separator(Separator::darkColor));
}

} // namespace

QString shownText(std::string_view utf8)
{
    // No character takes more than four bytes, so this prefix holds at least
    // as many characters as are shown; a sequence cut at its end falls away below.
    constexpr std::size_t maxBytes = 4 * std::size_t(maxShownTextLength);
    if (utf8.size() <= maxBytes)
        return shownText(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    return shownText(QString::fromUtf8(utf8.data(), qsizetype(maxBytes)));
}

QString shownText(const QString &text)
{
    if (text.size() <= maxShownTextLength)
        return text;
    qsizetype length = maxShownTextLength;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

BasketLine BasketLine::separator(QRgb color, int inset)
{
    BasketLine line;
    line.kind = Kind::Separator;
    line.showsPrice = false;
    line.color = color;
    line.inset = inset;
    return line;
}

BasketLines linesOf(const LabelAndPrice &element)
{
    return {textLine(element)};
}

BasketLines linesOf(const Separator &element)
{
    return {BasketLine::separator(element.color)};
}

BasketLines linesOf(const ToppingsWidget &element)
{
    BasketLines lines;
    appendToppings(lines, element.toppings);
    return lines;
}

BasketLines linesOf(const RemovablesWidget &element)
{
    BasketLines lines;
    appendRemovables(lines, element.removeables);
    return lines;
}

BasketLines linesOf(const DepositWidget &element)
{
    BasketLines lines;
    appendDeposit(lines, element.deposit);
    return lines;
}

BasketLines linesOf(const CommentsWidget &element)
{
    BasketLines lines;
    appendComment(lines, element.comment);
    return lines;
}

BasketLines linesOf(const ArticleWidget &element)
{
    BasketLines lines;
    appendArticle(lines, element.name, element.quantity, element.amount, element.bold, element.toppings,
                  element.removeables, element.deposit, element.comment, 0);
    return lines;
}

BasketLines linesOf(const MenuWidget &element)
{
    BasketLines lines;
    appendMenu(lines, element.basketArticle, element.trailingSeparator, 0);
    return lines;
}

BasketLines linesOf(const ArticleListWidget &element)
{
    BasketLines lines;
    appendArticleList(lines, pointersTo(element.basketArticles), element.indented);
    return lines;
}

BasketLines linesOf(const BoxWidget &element)
{
    BasketLines lines;
    appendBox(lines, element.box, element.sum, pointersTo(element.basketArticles));
    return lines;
}

BasketLines linesOf(const VoucherWidget &element)
{
    return {boldLine(quantityAndName(element.voucher.quantity, element.voucher.name), element.voucher.amount)};
}

BasketLines linesOf(const VoucherListWidget &element)
{
    BasketLines lines;
    for (const Voucher &voucher : element.vouchers) {
        append(lines, linesOf(VoucherWidget{voucher}));
        lines.push_back(BasketLine::separator(Separator::lightColor));
    }
    return lines;
}

std::vector<BoxWidget> boxBlocks(const Basket &basket)
{
    std::vector<BoxWidget> blocks;
    blocks.reserve(basket.boxes.size());
    for (const Box &box : basket.boxes)
        blocks.push_back(BoxWidget{.box = box, .sum = 0.0, .basketArticles = {}});
    for (auto it = basket.models.rbegin(); it != basket.models.rend(); ++it) {
        if (const std::optional<std::size_t> owner = owningBox(basket.boxes, it->boxId)) {
            blocks[*owner].basketArticles.push_back(*it);
            blocks[*owner].sum += it->amount;
        }
    }
    return blocks;
}

std::vector<BasketArticle> articlesOutsideBoxes(const Basket &basket)
{
    std::vector<BasketArticle> articles;
    for (auto it = basket.models.rbegin(); it != basket.models.rend(); ++it) {
        if (!owningBox(basket.boxes, it->boxId))
            articles.push_back(*it);
    }
    return articles;
}

BasketLines basketListLines(const Basket &basket)
{
    // As boxBlocks() and articlesOutsideBoxes() divide the lines, over the
    // basket's own records.
    std::vector<std::vector<const BasketArticle *>> inBox(basket.boxes.size());
    std::vector<double> sums(basket.boxes.size(), 0.0);
    std::vector<const BasketArticle *> outside;
    for (auto it = basket.models.rbegin(); it != basket.models.rend(); ++it) {
        if (const std::optional<std::size_t> owner = owningBox(basket.boxes, it->boxId)) {
            inBox[*owner].push_back(&*it);
            sums[*owner] += it->amount;
        } else {
            outside.push_back(&*it);
        }
    }

    BasketLines lines = linesOf(VoucherListWidget{basket.vouchers});
    // An article and its bar at least; longer articles grow the list as usual.
    lines.reserve(lines.size() + 2 * basket.models.size() + 3 * basket.boxes.size());
    for (std::size_t i = 0; i < basket.boxes.size(); ++i)
        appendBox(lines, basket.boxes[i], sums[i], inBox[i]);
    appendArticleList(lines, outside, false);
    return lines;
}

BasketFooter basketFooter(const UpdateBasketPayload &payload)
{
    BasketFooter footer;
    footer.total = payload.order.amount.value;
    if (const std::int64_t points = payload.basket.loyaltySystem.points.basketValue; points > 0)
        footer.bonusPoints = points;
    // NaN compares false and shows no change line.
    if (const double change = payload.order.changeAmount; change > 0.0)
        footer.change = change;
    return footer;
}

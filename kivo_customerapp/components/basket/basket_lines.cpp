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

ArticleWidget articleOf(const Article &article, std::int64_t quantity, double amount, bool bold,
                        double deposit, const std::string &comment)
{
    return ArticleWidget{
        .name = shownText(article.name),
        .quantity = quantity,
        .amount = amount,
        .bold = bold,
        .toppings = article.toppings,
        .removeables = article.removeables,
        .deposit = deposit,
        .comment = shownText(comment),
    };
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
    lines.reserve(element.toppings.size());
    for (const Topping &topping : element.toppings) {
        // Free toppings, and amounts that are no price at all (NaN), read "-".
        const std::optional<double> price = topping.amount > 0.0 ? std::optional(topping.amount) : std::nullopt;
        lines.push_back(textLine(u"- "_s % quantityAndName(topping.quantity, topping.name), price,
                                 secondaryTextColor));
    }
    return lines;
}

BasketLines linesOf(const RemovablesWidget &element)
{
    BasketLines lines;
    lines.reserve(element.removeables.size());
    for (const Topping &removed : element.removeables) {
        BasketLine line = textLine(u"- "_s % shownText(removed.name), std::nullopt,
                                   secondaryTextColor);
        line.strikeThrough = true;
        lines.push_back(std::move(line));
    }
    return lines;
}

BasketLines linesOf(const DepositWidget &element)
{
    // -0.0 compares equal to 0.0 and is hidden too; NaN is shown.
    if (element.deposit == 0.0)
        return {};
    return {textLine(u"inkl. Pfand"_s, element.deposit, secondaryTextColor)};
}

BasketLines linesOf(const CommentsWidget &element)
{
    if (element.comment.isEmpty())
        return {};
    BasketLine line = textLine(element.comment, std::nullopt, secondaryTextColor);
    line.showsPrice = false;
    line.italic = true;
    return {line};
}

BasketLines linesOf(const ArticleWidget &element)
{
    BasketLines lines{textLine(QString::number(element.quantity) % u" x "_s % element.name, element.amount,
                               mainTextColor)};
    lines.back().labelBold = element.bold;
    lines.back().priceBold = true;
    append(lines, linesOf(ToppingsWidget{element.toppings}));
    append(lines, linesOf(RemovablesWidget{element.removeables}));
    append(lines, linesOf(DepositWidget{element.deposit}));
    append(lines, linesOf(CommentsWidget{element.comment}));
    return lines;
}

BasketLines linesOf(const MenuWidget &element)
{
    const BasketArticle &menu = element.basketArticle;
    BasketLines lines{boldLine(quantityAndName(menu.quantity, menu.article.name), menu.amount)};
    lines.push_back(BasketLine::separator(Separator::darkColor));
    if (menu.menuSlots) {
        const std::vector<Article> &slots = *menu.menuSlots;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const Article &slot = slots[i];
            appendInset(lines,
                        linesOf(articleOf(slot, slot.quantity, slot.amount, false, slot.deposit, slot.comment)),
                        ArticleListWidget::levelInset);
            if (i + 1 < slots.size())
                lines.push_back(BasketLine::separator(Separator::lightColor, ArticleListWidget::levelInset));
        }
    }
    if (element.trailingSeparator)
        lines.push_back(BasketLine::separator(Separator::darkColor));
    return lines;
}

BasketLines linesOf(const ArticleListWidget &element)
{
    const int inset = element.indented ? ArticleListWidget::levelInset : 0;
    const std::vector<BasketArticle> &articles = element.basketArticles;
    BasketLines lines;
    lines.reserve(articles.size() * 3);
    for (std::size_t i = 0; i < articles.size(); ++i) {
        const BasketArticle &basketArticle = articles[i];
        const bool last = i + 1 == articles.size();
        if (isMenu(basketArticle)) {
            // A menu closes with its own dark bar instead of a light one.
            appendInset(lines, linesOf(MenuWidget{basketArticle, !last}), inset);
            continue;
        }
        appendInset(lines,
                    linesOf(articleOf(basketArticle.article, basketArticle.quantity, basketArticle.amount,
                                      !element.indented, basketArticle.deposit, basketArticle.comment)),
                    inset);
        if (!last)
            lines.push_back(BasketLine::separator(Separator::lightColor, inset));
    }
    return lines;
}

BasketLines linesOf(const BoxWidget &element)
{
    BasketLines lines{boldLine(shownText(element.box.name), element.sum)};
    lines.push_back(BasketLine::separator(Separator::darkColor));
    append(lines, linesOf(ArticleListWidget{element.basketArticles, true}));
    lines.push_back(BasketLine::separator(Separator::darkColor));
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
    BasketLines lines = linesOf(VoucherListWidget{basket.vouchers});
    for (const BoxWidget &block : boxBlocks(basket))
        append(lines, linesOf(block));
    append(lines, linesOf(ArticleListWidget{articlesOutsideBoxes(basket), false}));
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

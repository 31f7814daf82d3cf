#pragma once

// What the basket side shows, decided over the records alone: each element
// gives its lines (label, price, weights, colour, inset) and its bars, and the
// widgets only lay out and paint them.

#include "kivo_customerapp/components/article_list_widget.h"
#include "kivo_customerapp/components/article_widget.h"
#include "kivo_customerapp/components/box_widget.h"
#include "kivo_customerapp/components/label_and_price.h"
#include "kivo_customerapp/components/menu_widget.h"
#include "kivo_customerapp/components/separator.h"
#include "kivo_customerapp/components/voucher_list_widget.h"
#include "kivo_customerapp/components/voucher_widget.h"
#include "rivezivav_common/entities/basket.h"
#include "rivezivav_common/request_payloads/update_basket_payload.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The most characters of one text that a line takes in. A line on screen holds
// a few hundred at most; shaping and laying out megabytes of an article name
// would freeze the display for seconds, so longer texts are cut here and then
// elided as any long text is.
inline constexpr qsizetype maxShownTextLength = 1000;

// At most maxShownTextLength characters of `text`, never a half of a
// character; only that much of the UTF-8 is decoded.
QString shownText(std::string_view utf8);
QString shownText(const QString &text);

// One line of the basket side: a text line (label at the start, price at the
// end) or a bar across the width. Both start `inset` from the left.
struct BasketLine
{
    enum class Kind : std::uint8_t { Text, Separator };

    Kind kind = Kind::Text;
    QString label;
    std::optional<double> price; // absent: "-"
    bool showsPrice = true;      // false: the label has the whole line, no right text
    bool labelBold = false;
    bool priceBold = false;
    bool strikeThrough = false;
    bool italic = false;
    QRgb color = mainTextColor;
    int inset = 0;

    static BasketLine separator(QRgb color, int inset = 0);

    bool operator==(const BasketLine &) const = default;
};

using BasketLines = std::vector<BasketLine>;

BasketLines linesOf(const LabelAndPrice &element);
BasketLines linesOf(const Separator &element);
BasketLines linesOf(const ToppingsWidget &element);
BasketLines linesOf(const RemovablesWidget &element);
BasketLines linesOf(const DepositWidget &element);
BasketLines linesOf(const CommentsWidget &element);
BasketLines linesOf(const ArticleWidget &element);
BasketLines linesOf(const MenuWidget &element);
BasketLines linesOf(const ArticleListWidget &element);
BasketLines linesOf(const BoxWidget &element);
BasketLines linesOf(const VoucherWidget &element);
BasketLines linesOf(const VoucherListWidget &element);

// Box membership. A line belongs to the first box whose id equals its boxId;
// a line without boxId, or whose boxId names no box, stands outside the boxes.
// So every line of the basket is shown exactly once.

// One block per box of the basket, in list order; each with its lines taken
// from the last entry of `models` to the first, and their summed amounts.
std::vector<BoxWidget> boxBlocks(const rivezivav_common::Basket &basket);
// The lines outside every box, from the last entry of `models` to the first.
std::vector<rivezivav_common::BasketArticle> articlesOutsideBoxes(const rivezivav_common::Basket &basket);

// The whole scrolling list: vouchers, then boxes, then the lines outside boxes.
BasketLines basketListLines(const rivezivav_common::Basket &basket);

// What the footer shows: the order's total, and the bonus and change lines
// only where they apply.
struct BasketFooter
{
    double total = 0.0;
    std::optional<std::int64_t> bonusPoints; // only when greater than 0
    std::optional<double> change;            // only when greater than 0

    bool operator==(const BasketFooter &) const = default;
};

BasketFooter basketFooter(const rivezivav_common::UpdateBasketPayload &payload);

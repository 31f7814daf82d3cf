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
#include <memory>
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

// The lines of a list as they stand in the records: for each line only which
// record it shows, which part of it, its inset and weight (16 bytes). Its
// texts are made when line() is asked, so a basket of 100,000 lines costs a
// few megabytes however long its names, and only the lines that are painted
// have a label. The records are held elsewhere and must outlive the list,
// unless the list keeps them itself (basketList()).
class BasketList
{
public:
    BasketList() = default;
    // Lines made already, such as the footer's.
    explicit BasketList(BasketLines lines);

    int size() const { return int(m_entries.size()); }
    bool empty() const { return m_entries.empty(); }

    // What laying a line out needs, read without making its texts.
    BasketLine::Kind kind(int index) const;
    int inset(int index) const { return m_entries[std::size_t(index)].inset; }
    bool showsPrice(int index) const;

    // The line with its texts, made from the records now.
    BasketLine line(int index) const;
    // All lines, each made as line() makes it.
    BasketLines lines() const;
    // How many times texts were made for this list's lines: by line(), or
    // before the list for lines it was given made.
    int formattedCount() const { return m_formatted; }

private:
    friend class BasketListBuilder;

    // What of its record a line shows.
    enum class Part : std::uint8_t {
        Made,           // m_made[aux]
        LightBar,
        DarkBar,
        ArticleName,    // BasketArticle: its quantity, article name and amount (a menu's header too)
        SlotName,       // Article: a menu slot's quantity, name and amount
        ElementName,    // ArticleWidget: its quantity, name and amount
        Topping,        // Topping
        Removed,        // Topping
        Deposit,        // double
        Comment,        // std::string
        ElementComment, // QString
        BoxHeading,     // m_boxHeadings[aux]
        Voucher,        // Voucher
    };

    struct Entry
    {
        const void *record = nullptr;
        std::uint32_t aux = 0;
        Part part = Part::Made;
        bool bold = false;
        std::int16_t inset = 0;
    };

    // A box's header: its name and the sum of its lines, which no record holds.
    struct BoxHeading
    {
        const std::string *name = nullptr;
        double sum = 0.0;
    };

    std::vector<Entry> m_entries;
    std::vector<BasketLine> m_made;
    std::vector<BoxHeading> m_boxHeadings;
    std::shared_ptr<const void> m_records; // kept alive while the list refers to them
    mutable int m_formatted = 0;
};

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

// The whole scrolling list: vouchers, then boxes, then the lines outside
// boxes. The list keeps `basket` and reads its lines' texts from it.
BasketList basketList(std::shared_ptr<const rivezivav_common::Basket> basket);
// The same lines with their texts.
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

/*
 * Turns a basket, or a single element of one, into display lines. BasketListBuilder appends one
 * small entry per line: a part tag, an inset and, for most parts, a pointer to the record the text
 * comes from. BasketList::line() formats an entry only when asked, so the records must outlive the
 * entries; basketList() makes the list share ownership of its basket for that. The linesOf()
 * overloads format at once and return lines that no longer depend on the element. A basket shows
 * vouchers first, then boxes, then the articles outside boxes, with articles taken from the last
 * to the first.
 */
#include "kivo_customerapp/components/basket/basket_lines.h"

#include <QStringBuilder>

#include <algorithm>
#include <iterator>
#include <utility>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

// Quantities are plain decimal integers in every language, never grouped.
QString quantityAndName(std::int64_t quantity, const QString &name)
{
    return QString::number(quantity) % u" x "_s % name;
}

// Cuts the name before joining, so a very long one is never converted whole; quantity 2 and "Tea"
// give "2 x Tea".
QString quantityAndName(std::int64_t quantity, const std::string &name)
{
    return quantityAndName(quantity, shownText(name));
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

// An article's name line; only the label's weight differs between them.
BasketLine nameLine(QString label, double amount, bool bold)
{
    BasketLine line = textLine(std::move(label), amount, mainTextColor);
    line.labelBold = bold;
    line.priceBold = true;
    return line;
}

BasketLine commentLine(QString comment)
{
    BasketLine line = textLine(std::move(comment), std::nullopt, secondaryTextColor);
    // A missing price alone would still be shown as "-"; this leaves the price out altogether.
    line.showsPrice = false;
    line.italic = true;
    return line;
}

bool isMenu(const BasketArticle &basketArticle)
{
    // An empty slot list counts as no menu, so such an article gets the ordinary name line,
    // details and light bar.
    return basketArticle.menuSlots && !basketArticle.menuSlots->empty();
}

// The index in `boxes` of the box that owns a line with this boxId, if any.
std::optional<std::size_t> owningBox(const std::vector<Box> &boxes, const std::optional<std::int64_t> &boxId)
{
    if (!boxId)
        return std::nullopt;
    // With duplicate ids the first box owns the line. An id that fits no box gives no value, and
    // the callers then treat the line as outside the boxes, so it is not lost.
    const auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Box &box) { return box.id == *boxId; });
    if (it == boxes.end())
        return std::nullopt;
    return static_cast<std::size_t>(std::distance(boxes.begin(), it));
}

// The pointers lead into `articles` itself, so that vector must outlive them and must not be
// resized meanwhile.
std::vector<const BasketArticle *> pointersTo(const std::vector<BasketArticle> &articles)
{
    std::vector<const BasketArticle *> pointers;
    pointers.reserve(articles.size());
    for (const BasketArticle &article : articles)
        pointers.push_back(&article);
    return pointers;
}

} // namespace

// Decides which lines a list has, over the records in place: a basket of
// thousands of lines is neither copied nor formatted on its way to the screen.
class BasketListBuilder
{
public:
    using Part = BasketList::Part;

    explicit BasketListBuilder(BasketList &list)
        : m_list(list)
    {
    }

    // `record` is kept as a bare pointer and must point to the type that line() casts to for
    // `part`; the compiler cannot check the pair, so a new part needs its case there too. Bars,
    // made lines and box headings pass null, the latter two being found through `aux`.
    void add(Part part, const void *record, bool bold = false)
    {
        m_list.m_entries.push_back({.record = record, .aux = 0, .part = part, .bold = bold, .inset = 0});
    }

    void addBar(QRgb color, int inset = 0)
    {
        // Only the part is stored, not the colour: any colour other than darkColor becomes a light
        // bar, and line() puts the matching colour back.
        add(color == Separator::darkColor ? Part::DarkBar : Part::LightBar, nullptr);
        m_list.m_entries.back().inset = std::int16_t(inset);
    }

    void addMade(BasketLine line)
    {
        // `aux` takes the size of m_made before the push below, which is the index the line is
        // about to get.
        add(Part::Made, nullptr);
        // The inset where the layout reads it, as for every other line.
        m_list.m_entries.back().aux = std::uint32_t(m_list.m_made.size());
        // The inset moves to the entry and the line keeps 0, because line() adds the two: an inset
        // of 24 left in both places would come out as 48.
        m_list.m_entries.back().inset = std::int16_t(std::exchange(line.inset, 0));
        m_list.m_made.push_back(std::move(line));
    }

    std::size_t size() const { return m_list.m_entries.size(); }

    void reserve(std::size_t lines, std::size_t boxes)
    {
        m_list.m_entries.reserve(lines);
        m_list.m_boxHeadings.reserve(boxes);
    }

    // Hands the list `records`, which its lines read, to keep.
    void finish(std::shared_ptr<const void> records)
    {
        // Held for as long as the list is shown: no room set aside beyond its lines.
        m_list.m_entries.shrink_to_fit();
        // The entries hold bare pointers into these records; sharing ownership here keeps them
        // valid for the life of the list.
        m_list.m_records = std::move(records);
    }

    // Moves the lines from `first` on `inset` further to the right.
    void indentFrom(std::size_t first, int inset)
    {
        // Adds to the inset instead of setting it, so nested levels sum up: a slot line moved by
        // 24 in its menu and by 24 with its box ends at 48.
        for (std::size_t i = first; i < size(); ++i)
            m_list.m_entries[i].inset = std::int16_t(m_list.m_entries[i].inset + inset);
    }

    void addArticle(const ArticleWidget &element) { add(Part::ElementName, &element, element.bold); }

    void addVoucher(const Voucher &voucher) { add(Part::Voucher, &voucher); }

    void addToppings(const std::vector<Topping> &toppings)
    {
        for (const Topping &topping : toppings)
            add(Part::Topping, &topping);
    }

    void addRemovables(const std::vector<Topping> &removeables)
    {
        for (const Topping &removed : removeables)
            add(Part::Removed, &removed);
    }

    // Taken by reference because the entry stores the address: pass the field of a record that
    // outlives the list, never a temporary or a local copy.
    void addDeposit(const double &deposit)
    {
        // -0.0 compares equal to 0.0 and is hidden too; NaN is shown.
        if (deposit != 0.0)
            add(Part::Deposit, &deposit);
    }

    void addComment(const std::string &comment)
    {
        if (!comment.empty())
            add(Part::Comment, &comment);
    }

    void addComment(const QString &comment)
    {
        if (!comment.isEmpty())
            add(Part::ElementComment, &comment);
    }

    // An article's lines after its name line: toppings, removed ingredients,
    // deposit and comment.
    template<typename Comment>
    void addDetails(const std::vector<Topping> &toppings, const std::vector<Topping> &removeables,
                    const double &deposit, const Comment &comment)
    {
        addToppings(toppings);
        addRemovables(removeables);
        addDeposit(deposit);
        // The comment's type picks the overload: a std::string from a basket record becomes
        // Part::Comment, a QString from an element Part::ElementComment, and line() casts
        // accordingly.
        addComment(comment);
    }

    void addMenu(const BasketArticle &menu, bool trailingSeparator, int inset)
    {
        // Remembered so that the closing indentFrom() moves the whole menu, bars included, and
        // nothing added before it.
        const std::size_t first = size();
        add(Part::ArticleName, &menu, true);
        addBar(Separator::darkColor);
        // A MenuWidget can arrive here without slots, as only addArticleList() checks isMenu()
        // first; the name line and its bar are then all that is shown, plus the trailing bar if
        // asked for.
        if (menu.menuSlots) {
            const std::vector<Article> &slots = *menu.menuSlots;
            for (std::size_t i = 0; i < slots.size(); ++i) {
                const Article &slot = slots[i];
                const std::size_t slotFirst = size();
                add(Part::SlotName, &slot);
                addDetails(slot.toppings, slot.removeables, slot.deposit, slot.comment);
                // Runs before the light bar is added, since that bar already carries its own inset
                // and would otherwise be moved twice.
                indentFrom(slotFirst, ArticleListWidget::levelInset);
                // Light bars stand only between slots: three slots get two, and the last is
                // followed by the menu's dark bar or by whatever the caller adds.
                if (i + 1 < slots.size())
                    addBar(Separator::lightColor, ArticleListWidget::levelInset);
            }
        }
        if (trailingSeparator)
            addBar(Separator::darkColor);
        // Comes last so that it also reaches the trailing bar; the slots' own inset is already in
        // place and grows by this one.
        indentFrom(first, inset);
    }

    // The lines of an article list (see ArticleListWidget) over articles held elsewhere.
    void addArticleList(const std::vector<const BasketArticle *> &articles, bool indented)
    {
        const int inset = indented ? ArticleListWidget::levelInset : 0;
        for (std::size_t i = 0; i < articles.size(); ++i) {
            const BasketArticle &basketArticle = *articles[i];
            // The last article gets no bar of its own. In a box the closing dark bar follows
            // directly, and two bars would otherwise meet.
            const bool last = i + 1 == articles.size();
            if (isMenu(basketArticle)) {
                // A menu closes with its own dark bar instead of a light one.
                addMenu(basketArticle, !last, inset);
                continue;
            }
            const std::size_t first = size();
            // Names are bold only outside boxes; inside one the heading is the bold line.
            add(Part::ArticleName, &basketArticle, !indented);
            const Article &article = basketArticle.article;
            // Toppings and removed ingredients come from the inner article, but deposit and
            // comment from the basket line around it. For menu slots addMenu() reads all four from
            // the slot.
            addDetails(article.toppings, article.removeables, basketArticle.deposit, basketArticle.comment);
            indentFrom(first, inset);
            if (!last)
                addBar(Separator::lightColor, inset);
        }
    }

    void addBox(const std::string &name, double sum, const std::vector<const BasketArticle *> &articles)
    {
        add(Part::BoxHeading, nullptr);
        // The heading's index, taken before the push. Headings have a table of their own because
        // the sum is calculated and has no record in the basket to point to.
        m_list.m_entries.back().aux = std::uint32_t(m_list.m_boxHeadings.size());
        // The name is kept by address, so it must be the one in the box record, not a copy. The
        // sum is stored by value.
        m_list.m_boxHeadings.push_back({.name = &name, .sum = sum});
        addBar(Separator::darkColor);
        // A box without articles still shows its heading, followed by the two dark bars.
        addArticleList(articles, true);
        addBar(Separator::darkColor);
    }

    void addVouchers(const std::vector<Voucher> &vouchers)
    {
        for (const Voucher &voucher : vouchers) {
            // Unlike articles, the last voucher gets a bar as well, which parts the vouchers from
            // the boxes or articles after them.
            addVoucher(voucher);
            addBar(Separator::lightColor);
        }
    }

private:
    // Not owned: the list must outlive its builder.
    BasketList &m_list;
};

namespace {

// The lines of one element, made as a list of them would make them.
template<typename Build>
BasketLines madeLines(Build build)
{
    // The entries point into the caller's element, which lives through this call. lines() makes
    // formatted copies before the list goes, so no records need to be handed over with finish().
    BasketList list;
    BasketListBuilder builder(list);
    build(builder);
    return list.lines();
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
    // The limit counts UTF-16 units, so it can fall inside a surrogate pair. Dropping the first
    // half as well leaves the text one unit short of the limit instead of ending in a broken
    // character.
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

// The lines arrive formatted, so they are counted in m_formatted here once, and line() leaves made
// lines out of its count.
BasketList::BasketList(BasketLines lines)
    : m_formatted(int(lines.size()))
{
    BasketListBuilder builder(*this);
    for (BasketLine &line : lines)
        builder.addMade(std::move(line));
}

// Answers from the part alone, without formatting any text, and must agree with the kind line()
// gives. The index is not checked; it has to lie between 0 and size() - 1.
BasketLine::Kind BasketList::kind(int index) const
{
    switch (m_entries[std::size_t(index)].part) {
    case Part::LightBar:
    case Part::DarkBar:
        return BasketLine::Kind::Separator;
    case Part::Made:
        return m_made[m_entries[std::size_t(index)].aux].kind;
    default:
        return BasketLine::Kind::Text;
    }
}

// Like kind(), this formats nothing and has to match line(): a part whose line is made by
// commentLine() belongs among the cases that return false. A topping without a price still returns
// true, as its "-" is shown.
bool BasketList::showsPrice(int index) const
{
    switch (m_entries[std::size_t(index)].part) {
    case Part::LightBar:
    case Part::DarkBar:
    case Part::Comment:
    case Part::ElementComment:
        return false;
    case Part::Made:
        return m_made[m_entries[std::size_t(index)].aux].showsPrice;
    default:
        return true;
    }
}

// Formats afresh on each call and keeps no result, so asking twice for a line costs twice and
// counts twice in m_formatted. The index must be valid, as for kind().
BasketLine BasketList::line(int index) const
{
    const Entry &entry = m_entries[std::size_t(index)];
    if (entry.part != Part::Made)
        ++m_formatted;
    BasketLine line;
    switch (entry.part) {
    case Part::Made:
        line = m_made[entry.aux];
        break;
    case Part::LightBar:
        line = BasketLine::separator(Separator::lightColor);
        break;
    case Part::DarkBar:
        line = BasketLine::separator(Separator::darkColor);
        break;
    case Part::ArticleName: {
        const auto &article = *static_cast<const BasketArticle *>(entry.record);
        line = nameLine(quantityAndName(article.quantity, article.article.name), article.amount, entry.bold);
        break;
    }
    case Part::SlotName: {
        const auto &slot = *static_cast<const Article *>(entry.record);
        line = nameLine(quantityAndName(slot.quantity, slot.name), slot.amount, entry.bold);
        break;
    }
    case Part::ElementName: {
        const auto &element = *static_cast<const ArticleWidget *>(entry.record);
        line = nameLine(quantityAndName(element.quantity, element.name), element.amount, entry.bold);
        break;
    }
    case Part::Topping: {
        const auto &topping = *static_cast<const Topping *>(entry.record);
        // Free toppings, and amounts that are no price at all (NaN), read "-".
        const std::optional<double> price = topping.amount > 0.0 ? std::optional(topping.amount) : std::nullopt;
        // Quantity 2 of "Cheese" reads "- 2 x Cheese". A negative amount fails the test above too
        // and gets no price.
        line = textLine(u"- "_s % quantityAndName(topping.quantity, topping.name), price, secondaryTextColor);
        break;
    }
    case Part::Removed:
        line = textLine(u"- "_s % shownText(static_cast<const Topping *>(entry.record)->name), std::nullopt,
                        secondaryTextColor);
        line.strikeThrough = true;
        break;
    case Part::Deposit:
        line = textLine(u"inkl. Pfand"_s, *static_cast<const double *>(entry.record), secondaryTextColor);
        break;
    case Part::Comment:
        line = commentLine(shownText(*static_cast<const std::string *>(entry.record)));
        break;
    case Part::ElementComment:
        line = commentLine(*static_cast<const QString *>(entry.record));
        break;
    case Part::BoxHeading: {
        const BoxHeading &heading = m_boxHeadings[entry.aux];
        line = boldLine(shownText(*heading.name), heading.sum);
        break;
    }
    case Part::Voucher: {
        const auto &voucher = *static_cast<const Voucher *>(entry.record);
        line = boldLine(quantityAndName(voucher.quantity, voucher.name), voucher.amount);
        break;
    }
    }
    // Other parts start from the line's own inset and take their level from the entry; for made
    // lines the entry holds the inset that addMade() took out of the line.
    line.inset += entry.inset;
    return line;
}

// Formats the whole list, which line() exists to avoid for large baskets; meant for short lists or
// where every line is needed.
BasketLines BasketList::lines() const
{
    BasketLines all;
    all.reserve(m_entries.size());
    for (int i = 0; i < size(); ++i)
        all.push_back(line(i));
    return all;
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
    return madeLines([&](BasketListBuilder &list) { list.addToppings(element.toppings); });
}

BasketLines linesOf(const RemovablesWidget &element)
{
    return madeLines([&](BasketListBuilder &list) { list.addRemovables(element.removeables); });
}

BasketLines linesOf(const DepositWidget &element)
{
    return madeLines([&](BasketListBuilder &list) { list.addDeposit(element.deposit); });
}

BasketLines linesOf(const CommentsWidget &element)
{
    return madeLines([&](BasketListBuilder &list) { list.addComment(element.comment); });
}

BasketLines linesOf(const ArticleWidget &element)
{
    return madeLines([&](BasketListBuilder &list) {
        list.addArticle(element);
        list.addDetails(element.toppings, element.removeables, element.deposit, element.comment);
    });
}

BasketLines linesOf(const MenuWidget &element)
{
    return madeLines(
        [&](BasketListBuilder &list) { list.addMenu(element.basketArticle, element.trailingSeparator, 0); });
}

BasketLines linesOf(const ArticleListWidget &element)
{
    return madeLines([&](BasketListBuilder &list) {
        // The pointer vector is a temporary, but the entries store the article addresses it holds,
        // not addresses within it, so they stay valid after it is gone.
        list.addArticleList(pointersTo(element.basketArticles), element.indented);
    });
}

BasketLines linesOf(const BoxWidget &element)
{
    return madeLines([&](BasketListBuilder &list) {
        list.addBox(element.box.name, element.sum, pointersTo(element.basketArticles));
    });
}

BasketLines linesOf(const VoucherWidget &element)
{
    return madeLines([&](BasketListBuilder &list) { list.addVoucher(element.voucher); });
}

BasketLines linesOf(const VoucherListWidget &element)
{
    return madeLines([&](BasketListBuilder &list) { list.addVouchers(element.vouchers); });
}

// One block for each box, in the basket's order and at the same index, even when no line belongs
// to it. Boxes and articles are copied, so the blocks do not depend on the basket.
std::vector<BoxWidget> boxBlocks(const Basket &basket)
{
    std::vector<BoxWidget> blocks;
    blocks.reserve(basket.boxes.size());
    for (const Box &box : basket.boxes)
        blocks.push_back(BoxWidget{.box = box, .sum = 0.0, .basketArticles = {}});
    // Walks backwards, so the basket's last line comes first in its block. basketList() and
    // articlesOutsideBoxes() use the same order and must change together with this.
    for (auto it = basket.models.rbegin(); it != basket.models.rend(); ++it) {
        if (const std::optional<std::size_t> owner = owningBox(basket.boxes, it->boxId)) {
            blocks[*owner].basketArticles.push_back(*it);
            blocks[*owner].sum += it->amount;
        }
    }
    return blocks;
}

// The complement of boxBlocks(): each basket line lands in exactly one of the two, including lines
// whose box id is unknown, which end up here.
std::vector<BasketArticle> articlesOutsideBoxes(const Basket &basket)
{
    std::vector<BasketArticle> articles;
    for (auto it = basket.models.rbegin(); it != basket.models.rend(); ++it) {
        if (!owningBox(basket.boxes, it->boxId))
            articles.push_back(*it);
    }
    return articles;
}

BasketList basketList(std::shared_ptr<const Basket> basket)
{
    // As boxBlocks() and articlesOutsideBoxes() divide the lines, over the
    // basket's own records.
    std::vector<std::vector<const BasketArticle *>> inBox(basket->boxes.size());
    // Same index as `boxes`. With lines of 4.50 and 3.00 in the first box, sums[0] becomes 7.50,
    // while a box without lines keeps 0.0.
    std::vector<double> sums(basket->boxes.size(), 0.0);
    std::vector<const BasketArticle *> outside;
    for (auto it = basket->models.rbegin(); it != basket->models.rend(); ++it) {
        if (const std::optional<std::size_t> owner = owningBox(basket->boxes, it->boxId)) {
            // The address of the record in the basket, not of the iterator; it stays valid because
            // the basket is const and the list comes to share its ownership.
            inBox[*owner].push_back(&*it);
            sums[*owner] += it->amount;
        } else {
            outside.push_back(&*it);
        }
    }

    BasketList list;
    // For example, one voucher and one box with a single plain article reserve 2 + 2 + 3 = 7
    // entries and use 6, as the last article has no bar; finish() gives the spare room back.
    BasketListBuilder builder(list);
    // An article and its bar at least; longer articles grow the list as usual.
    builder.reserve(2 * basket->vouchers.size() + 2 * basket->models.size() + 3 * basket->boxes.size(),
                    basket->boxes.size());
    builder.addVouchers(basket->vouchers);
    for (std::size_t i = 0; i < basket->boxes.size(); ++i)
        builder.addBox(basket->boxes[i].name, sums[i], inBox[i]);
    builder.addArticleList(outside, false);
    // Must stay last: the move empties `basket`, which the steps above still read. Only the
    // pointer moves, not the records, so the addresses in the entries remain right.
    builder.finish(std::move(basket));
    return list;
}

// The list is a temporary and is gone when the statement ends, by which time lines() has made its
// own formatted copies; the result does not refer to `basket`.
BasketLines basketListLines(const Basket &basket)
{
    // Borrowed for the call: an alias that owns nothing.
    return basketList(std::shared_ptr<const Basket>(std::shared_ptr<const Basket>(), &basket)).lines();
}

BasketFooter basketFooter(const UpdateBasketPayload &payload)
{
    BasketFooter footer;
    footer.total = payload.order.amount.value;
    // Points and change are set only when above zero, so 0 or a negative value leaves the footer's
    // default in place; the total is set whatever its value.
    if (const std::int64_t points = payload.basket.loyaltySystem.points.basketValue; points > 0)
        footer.bonusPoints = points;
    // NaN compares false and shows no change line.
    if (const double change = payload.order.changeAmount; change > 0.0)
        footer.change = change;
    return footer;
}

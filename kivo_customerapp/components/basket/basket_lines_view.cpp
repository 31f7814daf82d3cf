/*
 * Stacks basket lines in one widget and paints those that a paint event exposes. The constructor
 * fixes each line's vertical place from the kinds of the line and its neighbours; horizontal
 * places are worked out from the current width on each call, so a resize needs no stored layout
 * redone. Painting and measuring both get texts through shaped(), which fills a cache by line
 * index even from const methods. A view that replaces another takes over its shaped texts while
 * the old view still exists, and before its own lines are first painted or measured.
 */
#include "kivo_customerapp/components/basket/basket_lines_view.h"

#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/core/device_pixels.h"
#include "kivo_customerapp/formatting.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

#include <cmath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Horizontal room between a label and its right-hand text.
constexpr int labelGap = 16;

// Bold is bit 0 and italic bit 1, the order in which the constructor fills m_fonts: bold italic is
// 1 | 2 = 3.
int fontIndex(bool bold, bool italic)
{
    return (bold ? 1 : 0) | (italic ? 2 : 0);
}

QStaticText shapedText(const QString &text, const QFont &font)
{
    QStaticText result(text);
    // Keeps a name that holds markup characters from being read as rich text.
    result.setTextFormat(Qt::PlainText);
    result.setPerformanceHint(QStaticText::AggressiveCaching);
    // Laid out now for this font; drawing with a different font set on the painter would lay it
    // out again.
    result.prepare(QTransform(), font);
    return result;
}

} // namespace

// `rightTexts` needs an entry at the index of each line that shows a right-hand text, since at()
// does not allow an index past the end.
BasketLinesView::BasketLinesView(BasketLines lines, QStringList rightTexts, const QFont &font, Spacing spacing,
                                 QWidget *parent)
    : BasketLinesView(
          BasketList(std::move(lines)),
          [texts = std::move(rightTexts)](const BasketLine &, int index) { return texts.at(index); }, font,
          spacing, parent)
{
}

BasketLinesView::BasketLinesView(BasketList lines, RightText rightText, const QFont &font, Spacing spacing,
                                 QWidget *parent)
    : QWidget(parent)
    , m_lines(std::move(lines))
    , m_rightText(std::move(rightText))
    , m_spacing(spacing)
{
    m_fonts.resize(4, font);
    for (int i = 0; i < 4; ++i) {
        QFont &face = m_fonts[std::size_t(i)];
        face.setWeight((i & 1) ? QFont::Bold : QFont::Normal);
        face.setItalic(i & 2);
        // Struck through by paintLine() itself: text drawn through a cached
        // layout puts its own decorations off by the display's scale factor.
        face.setStrikeOut(false);
    }
    // The regular face gives the metrics for all four, so bold and italic play no part in a line's
    // height.
    const QFontMetricsF metrics(m_fonts.front());
    m_textHeight = QFontMetrics(m_fonts.front()).height();
    m_ascent = metrics.ascent();
    m_strikeOutPos = metrics.strikeOutPos();
    m_strokeWidth = std::max<qreal>(1.0, metrics.lineWidth());

    // Heights from the lines' kinds alone: no line's texts are made for its place.
    const auto isBar = [this](int i) { return m_lines.kind(i) == BasketLine::Kind::Separator; };
    const int count = m_lines.size();
    m_tops.reserve(std::size_t(count) + 1);
    int y = 0;
    int maxInset = 0;
    for (int i = 0; i < count; ++i) {
        m_tops.push_back(y);
        maxInset = std::max(maxInset, m_lines.inset(i));
        if (isBar(i)) {
            y += Separator::height;
            continue;
        }
        const int above = (i == 0 || isBar(i - 1)) ? m_spacing.block : m_spacing.line;
        const int below = (i + 1 == count || isBar(i + 1)) ? m_spacing.block : m_spacing.line;
        y += above + m_textHeight + below;
    }
    m_tops.push_back(y);
    // Text widths are left out: knowing them would mean shaping every line.
    m_minimumWidth = maxInset + 2 * m_spacing.horizontal;

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

BasketLinesView *BasketLinesView::create(BasketLines lines, const BuildContext &context, QWidget *parent)
{
    return create(BasketList(std::move(lines)), context, parent);
}

BasketLinesView *BasketLinesView::create(BasketList lines, const BuildContext &context, QWidget *parent)
{
    // Locale and currency are copied into the function because it runs later, when a line is
    // shaped.
    RightText price = [locale = context.locale, currency = context.currency](const BasketLine &line, int) {
        if (!line.showsPrice)
            return QString();
        return line.price ? formattedPrice(locale, currency, *line.price) : u"-"_s;
    };
    TextStyle size;
    size.pixelSize = LabelAndPrice::fontSize;
    const QFont font = context.theme.bodyLarge().merged(size).font();
    return new BasketLinesView(std::move(lines), std::move(price), font, Spacing{}, parent);
}

BasketLine BasketLinesView::line(int index) const
{
    // The cached copy saves formatting again; a line made here is not kept, so asking twice makes
    // its texts twice.
    if (const auto known = m_shaped.find(index); known != m_shaped.end())
        return known->second.line;
    return m_lines.line(index);
}

QString BasketLinesView::rightText(int index) const
{
    return m_rightText(line(index), index);
}

const QFont &BasketLinesView::fontFor(bool bold, bool italic) const
{
    return m_fonts[std::size_t(fontIndex(bold, italic))];
}

QFont BasketLinesView::labelFont(int index) const
{
    const BasketLine &l = shownLine(index);
    return fontFor(l.labelBold, l.italic);
}

// A bold label "Cola" with a regular right text "-" gives "4bCola-". Colour, inset and
// strike-through are left out, so lines differing only in those share one shaping.
QString BasketLinesView::shapeKey(const BasketLine &l, int index) const
{
    const QChar flags(u'a' + ((l.labelBold ? 1 : 0) | (l.italic ? 2 : 0) | (l.priceBold ? 4 : 0)));
    // The label's length first: no label and right text run into one another.
    QString key = QString::number(l.label.size());
    key += flags;
    key += l.label;
    if (l.showsPrice)
        key += m_rightText(l, index);
    return key;
}

void BasketLinesView::reuseShapedTexts(const BasketLinesView &previous)
{
    // Other faces shape differently; nothing carries over then.
    if (previous.m_fonts != m_fonts)
        return;
    m_reusable.clear();
    // The old view builds these keys with its own right-text function, so a changed currency or
    // locale gives other keys and stale prices are not matched. Lines with equal keys leave one
    // entry.
    for (const auto &[index, texts] : previous.m_shaped) {
        if (texts.line.kind == BasketLine::Kind::Text)
            m_reusable.insert(previous.shapeKey(texts.line, index), texts);
    }
}

// The returned reference stays valid while other lines are added, because an unordered_map does
// not move its elements. Callers rely on this when they hold it across further calls.
const BasketLinesView::Shaped &BasketLinesView::shaped(int index) const
{
    if (const auto known = m_shaped.find(index); known != m_shaped.end())
        return known->second;
    BasketLine made = m_lines.line(index);
    // With nothing to reuse, the key is not built, which would format the price once more.
    if (made.kind == BasketLine::Kind::Text && !m_reusable.isEmpty()) {
        const auto reused = m_reusable.constFind(shapeKey(made, index));
        if (reused != m_reusable.cend()) {
            // The same texts; colour, stroke and inset are this line's own.
            Shaped &texts = m_shaped.emplace(index, *reused).first->second;
            texts.line = std::move(made);
            return texts;
        }
    }
    Shaped &texts = m_shaped[index];
    texts.line = std::move(made);
    if (texts.line.kind == BasketLine::Kind::Text) {
        const BasketLine &l = texts.line;
        // Only what a line can show is shaped, however long the text.
        texts.whole = shownText(l.label);
        texts.label = shapedText(texts.whole, fontFor(l.labelBold, l.italic));
        // Rounded up so that the whole-pixel width is not narrower than the text: 80.2 becomes 81.
        texts.labelWidth = qCeil(texts.label.size().width());
        if (l.showsPrice) {
            texts.right = shapedText(shownText(m_rightText(l, index)), fontFor(l.priceBold, false));
            texts.rightWidth = qCeil(texts.right.size().width());
        }
    }
    return texts;
}

const QStaticText &BasketLinesView::displayedText(int index) const
{
    const Shaped &texts = shaped(index);
    const int room = labelRect(index).width();
    if (texts.labelWidth <= room)
        return texts.label;
    Shaped &cut = m_shaped.at(index);
    // Room is at least 0, so the initial -1 forces the first cut. Later paints at the same width
    // reuse it, and the whole label stays available for when the view grows wider.
    if (cut.cutForRoom != room) {
        cut.cutLabel = QFontMetrics(labelFont(index)).elidedText(cut.whole, Qt::ElideRight, room);
        cut.cutText = shapedText(cut.cutLabel, labelFont(index));
        cut.cutForRoom = room;
    }
    return cut.cutText;
}

QRect BasketLinesView::lineRect(int index) const
{
    const std::size_t i = std::size_t(index);
    const int inset = m_lines.inset(index);
    // The inset moves only the left edge, so prices of inset lines still end at the same right
    // margin.
    return QRect(inset, m_tops[i], std::max(0, width() - inset), m_tops[i + 1] - m_tops[i]);
}

QRect BasketLinesView::rightTextRect(int index) const
{
    const QRect row = lineRect(index);
    const int textWidth = shaped(index).rightWidth;
    const int textTop = row.top() + (row.height() - m_textHeight) / 2;
    // At its full width whatever room is left for the label.
    return QRect(width() - m_spacing.horizontal - textWidth, textTop, textWidth, m_textHeight);
}

QRect BasketLinesView::labelRect(int index) const
{
    const QRect row = lineRect(index);
    const int left = row.left() + m_spacing.horizontal;
    int right = width() - m_spacing.horizontal;
    // At width 400, margin 24 and a right text 60 wide, that text starts at 316 and the label ends
    // at 300, leaving 276 from a left edge of 24. This shapes the line, as the right text's width
    // is needed.
    if (m_lines.showsPrice(index))
        right = rightTextRect(index).left() - labelGap;
    const int textTop = row.top() + (row.height() - m_textHeight) / 2;
    return QRect(left, textTop, std::max(0, right - left), m_textHeight);
}

QString BasketLinesView::shownLabel(int index) const
{
    return displayedText(index).text();
}

QSize BasketLinesView::sizeHint() const
{
    // The last entry is the total height, present even for an empty list, where it is 0.
    return QSize(m_minimumWidth, m_tops.back());
}

QSize BasketLinesView::minimumSizeHint() const
{
    return sizeHint();
}

void BasketLinesView::paintEvent(QPaintEvent *event)
{
    if (m_lines.empty())
        return;
    const QRect exposed = event->rect();
    // Only the lines in the exposed band: a long basket scrolls, most of it is hidden.
    const auto first = std::upper_bound(m_tops.begin(), m_tops.end() - 1, exposed.top()) - m_tops.begin() - 1;
    const auto end = std::lower_bound(m_tops.begin(), m_tops.end() - 1, exposed.bottom() + 1) - m_tops.begin();

    QPainter painter(this);
    for (auto i = std::max<qsizetype>(first, 0); i < end; ++i)
        paintLine(painter, int(i));
}

void BasketLinesView::paintLine(QPainter &painter, int index) const
{
    const BasketLine &l = shownLine(index);
    const QColor color = QColor::fromRgba(l.color);
    if (l.kind == BasketLine::Kind::Separator) {
        fillOnDevicePixels(painter, lineRect(index), color);
        return;
    }
    painter.setPen(color);
    const QRect label = labelRect(index);
    // The same face the label was shaped with, so its prepared layout is used as it is.
    painter.setFont(labelFont(index));
    const QStaticText &text = displayedText(index);
    painter.drawStaticText(label.topLeft(), text);
    if (l.strikeThrough)
        fillOnDevicePixels(painter, strikeThroughRect(index), color);
    if (l.showsPrice) {
        painter.setFont(fontFor(l.priceBold, false));
        painter.drawStaticText(rightTextRect(index).topLeft(), shaped(index).right);
    }
}

QRectF BasketLinesView::strikeThroughRect(int index) const
{
    if (!shownLine(index).strikeThrough)
        return {};
    const QRect label = labelRect(index);
    // Covers the text as drawn, ellipsis included, not the empty room behind a short label.
    const qreal width = std::min<qreal>(displayedText(index).size().width(), label.width());
    // Through the middle of the lower-case letters, as the face itself puts it.
    const qreal centre = label.top() + m_ascent - m_strikeOutPos;
    // Top plus ascent is the baseline, and the strike position is measured up from it. With top
    // 100, ascent 17, position 5 and a stroke of 2, the centre is 112 and the bar starts at 111.
    return QRectF(label.left(), centre - m_strokeWidth / 2, width, m_strokeWidth);
}

#pragma once

#include "kivo_customerapp/components/basket/basket_lines.h"

#include <QFont>
#include <QHash>
#include <QRectF>
#include <QStaticText>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <unordered_map>
#include <vector>

class QPainter;
struct BuildContext;

// Lays out and paints a list of basket lines in one widget: each text line
// draws its label (cut with an ellipsis) and its right-hand text at full width
// itself, each bar is a filled rectangle. A basket of hundreds of lines is
// one widget, so a rebuild stays well within a frame. Texts are formatted and
// shaped once, when their line is first painted, and re-used while the list
// scrolls; lines never painted have neither (their heights follow from their
// kinds alone), so a long basket costs what its lines in view cost.
class BasketLinesView : public QWidget
{
    Q_OBJECT

public:
    // Room around the texts, in logical pixels. A text line gets `block` above
    // and below where it meets a bar or the edge of the view, and `line`
    // where it meets another text line, so an article's lines read as one group.
    struct Spacing
    {
        int horizontal = 24;
        int block = 12;
        int line = 3;
    };

    // `rightTexts` holds the right-hand text of each line (ignored for lines
    // that show none); `font` is the regular face of every text.
    BasketLinesView(BasketLines lines, QStringList rightTexts, const QFont &font, Spacing spacing,
                    QWidget *parent);

    // The basket-side form: size 18 on the theme's body-large role, prices
    // formatted for the context's locale, "-" where a line has no amount.
    static BasketLinesView *create(BasketList lines, const BuildContext &context, QWidget *parent);
    static BasketLinesView *create(BasketLines lines, const BuildContext &context, QWidget *parent);

    int lineCount() const { return m_lines.size(); }
    // The line with its texts: as painted, or made now for a line not painted yet.
    BasketLine line(int index) const;
    QString rightText(int index) const;
    // The label as painted at the current width, ellipsis included.
    QString shownLabel(int index) const;
    // Where the line, its label and its right-hand text are painted.
    QRect lineRect(int index) const;
    QRect labelRect(int index) const;
    QRect rightTextRect(int index) const;
    QFont labelFont(int index) const;
    // The bar drawn through a struck-through label; empty for other lines.
    QRectF strikeThroughRect(int index) const;

    // Takes over the texts `previous` has already shaped, for the lines of
    // this view that show the same texts in the same faces: a new basket
    // mostly repeats the last one, and shaping is most of a line's paint.
    void reuseShapedTexts(const BasketLinesView &previous);

    // Paints line `index` alone, as paintEvent() does for each line in view.
    void paintLine(QPainter &painter, int index) const;

    // How many lines have their texts shaped: those painted or measured so far.
    int shapedLineCount() const { return int(m_shaped.size()); }
    // How many times a line's texts were made from the records.
    int formattedLineCount() const { return m_lines.formattedCount(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The right-hand text of a line, made when it is first needed.
    using RightText = std::function<QString(const BasketLine &line, int index)>;

    BasketLinesView(BasketList lines, RightText rightText, const QFont &font, Spacing spacing, QWidget *parent);

    // A line's texts, made and shaped when the line is first painted or measured.
    struct Shaped
    {
        BasketLine line;
        QString whole;          // the label, at most maxShownTextLength characters
        QStaticText label;      // the whole label
        int labelWidth = 0;
        QStaticText right;
        int rightWidth = 0;
        int cutForRoom = -1;    // label room `cutLabel` was made for; -1: none yet
        QString cutLabel;       // the label cut with an ellipsis
        QStaticText cutText;
    };

    const QFont &fontFor(bool bold, bool italic) const;
    const Shaped &shaped(int index) const;
    // The line as painted, its texts made on first use.
    const BasketLine &shownLine(int index) const { return shaped(index).line; }
    // What a line's shaped texts depend on besides the faces.
    QString shapeKey(const BasketLine &line, int index) const;
    // The label as painted: whole, or cut to fit its room.
    const QStaticText &displayedText(int index) const;

    BasketList m_lines;
    RightText m_rightText;
    Spacing m_spacing;
    std::vector<QFont> m_fonts; // regular/bold x italic
    int m_textHeight = 0;
    qreal m_ascent = 0;
    qreal m_strikeOutPos = 0;
    qreal m_strokeWidth = 1;
    std::vector<int> m_tops; // top of each line, then the total height
    int m_minimumWidth = 0;
    // By line index, only for the lines painted or measured: a basket of
    // thousands of lines has a few dozen in view.
    mutable std::unordered_map<int, Shaped> m_shaped;
    QHash<QString, Shaped> m_reusable; // by shapeKey(), from the view shown before
};

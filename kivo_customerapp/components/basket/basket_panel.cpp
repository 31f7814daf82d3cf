#include "kivo_customerapp/components/basket/basket_panel.h"

#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/basket/basket_lines.h"
#include "kivo_customerapp/components/basket/basket_lines_view.h"
#include "kivo_customerapp/components/basket/scroll_indicator.h"
#include "kivo_customerapp/components/separator.h"
#include "kivo_customerapp/formatting.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QScrollerProperties>
#include <QStringBuilder>
#include <QVBoxLayout>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

constexpr QRgb panelColor = 0xFFFFFFFF;
constexpr QRgb footerColor = Separator::darkColor;
constexpr QRgb footerTextColor = 0xFFFFFFFF;
constexpr QRgb bonusTextColor = 0x99FFFFFF; // white at 60 %

// The footer's texts line up with those of the list.
constexpr int sidePadding = BasketLinesView::Spacing{}.horizontal;

QFont styledFont(const TextStyle &base, qreal pixelSize, int weight)
{
    TextStyle over;
    over.pixelSize = pixelSize;
    over.weight = weight;
    return base.merged(over).font();
}

void setColors(QWidget *widget, QRgb background, QRgb text)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(background));
    palette.setColor(QPalette::WindowText, QColor::fromRgba(text));
    widget->setPalette(palette);
}

// The total's amount on a white field with rounded corners. The padding is
// its own: a label's contents margins are reset when it is polished.
class PriceField : public QLabel
{
public:
    static constexpr int radius = 8;
    static constexpr QMargins padding{16, 6, 16, 6};

    using QLabel::QLabel;

    QSize sizeHint() const override { return QLabel::sizeHint().grownBy(padding); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(panelColor));
        painter.drawRoundedRect(rect(), radius, radius);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(rect().marginsRemoved(padding), Qt::AlignCenter, text());
    }
};

// A footer line under the total: a label taking the room that its value
// leaves, the value at full width behind it.
struct SumInfoLabel
{
    QString label;
    QString value;
    double fontSize = 18;
    QRgb color = footerTextColor;

    QWidget *build(const BuildContext &context, QWidget *parent) const
    {
        BasketLine line;
        line.label = label;
        line.labelBold = true;
        line.priceBold = true;
        line.color = color;
        // The footer's own layout gives the horizontal padding; a little room
        // above sets the line apart from the one before it.
        const BasketLinesView::Spacing spacing{.horizontal = 0, .block = 4, .line = 0};
        return new BasketLinesView({line}, {value}, styledFont(context.theme.bodyLarge(), fontSize, 700),
                                   spacing, parent);
    }
};

QLabel *buildWelcome(const BuildContext &context, QWidget *parent)
{
    auto *welcome = new QLabel(parent);
    welcome->setObjectName(u"welcome"_s);
    welcome->setAlignment(Qt::AlignCenter);
    welcome->setFont(styledFont(context.theme.defaultTextStyle(), 30, 700));
    welcome->setMargin(20);
    return welcome;
}

QScrollArea *buildList(QWidget *parent)
{
    auto *scrollArea = new QScrollArea(parent);
    scrollArea->setObjectName(u"basketList"_s);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A thin bar over the list instead of the desktop one: the prices keep
    // lining up with the total whether or not the list overflows.
    new ScrollIndicator(scrollArea);
    // Without focus nothing ever scrolls the list to a child by itself.
    scrollArea->setFocusPolicy(Qt::NoFocus);
    scrollArea->setWidgetResizable(true);
    // The panel's white shows through; a second fill of the same area is wasted.
    scrollArea->viewport()->setAutoFillBackground(false);

    // Many customer displays are touch screens: a finger (or the mouse)
    // drags and flicks the list, and it stops hard at both ends.
    QScroller::grabGesture(scrollArea->viewport(), QScroller::LeftMouseButtonGesture);
    QScroller *scroller = QScroller::scroller(scrollArea->viewport());
    QScrollerProperties properties = scroller->scrollerProperties();
    properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                               QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                               QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    scroller->setScrollerProperties(properties);
    return scrollArea;
}

} // namespace

BasketPanel::BasketPanel(const BuildContext &context, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"basketPanel"_s);
    setColors(this, panelColor, mainTextColor);
    setAutoFillBackground(true);

    m_welcome = buildWelcome(context, this);
    QWidget *separator = Separator::light().build(context, this);
    m_list = buildList(this);

    m_footer = new QWidget(this);
    m_footer->setObjectName(u"footer"_s);
    setColors(m_footer, footerColor, footerTextColor);
    m_footer->setAutoFillBackground(true);
    m_footerColumn = new QVBoxLayout(m_footer);
    m_footerColumn->setContentsMargins(sidePadding, 18, sidePadding, 20);
    m_footerColumn->setSpacing(4);

    const QFont totalFont = styledFont(context.theme.defaultTextStyle(), 22, 700);
    auto *totalRow = new QHBoxLayout;
    totalRow->setSpacing(16);
    m_totalLabel = new QLabel(m_footer);
    m_totalLabel->setObjectName(u"totalLabel"_s);
    m_totalLabel->setFont(totalFont);
    m_totalAmount = new PriceField(m_footer);
    m_totalAmount->setObjectName(u"totalAmount"_s);
    m_totalAmount->setFont(totalFont);
    setColors(m_totalAmount, panelColor, mainTextColor);
    totalRow->addWidget(m_totalLabel, 1);
    totalRow->addWidget(m_totalAmount, 0);
    m_footerColumn->addLayout(totalRow);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_welcome);
    column->addWidget(separator);
    column->addWidget(m_list, 1);
    column->addWidget(m_footer);
}

void BasketPanel::setPayload(const UpdateBasketPayload &payload, const BuildContext &context)
{
    setPayload(std::make_shared<const UpdateBasketPayload>(payload), context);
}

void BasketPanel::setPayload(std::shared_ptr<const UpdateBasketPayload> payload, const BuildContext &context)
{
    m_welcome->setText(context.texts().welcome());
    const Basket &basket = payload->basket;
    _setList(std::shared_ptr<const Basket>(payload, &basket), context);
    _setFooter(*payload, context);
    // A panel on screen takes its new sizes now, so that the next frame
    // never shows the new texts in the old places.
    if (isVisible()) {
        m_footerColumn->activate();
        layout()->activate();
    }
}

void BasketPanel::_setList(std::shared_ptr<const Basket> basket, const BuildContext &context)
{
    // The new basket starts at its top, as a panel made for it would; a
    // flick still under way ends with the list it moved.
    if (QScroller::hasScroller(m_list->viewport()))
        QScroller::scroller(m_list->viewport())->stop();

    BasketLinesView *lines = BasketLinesView::create(basketList(std::move(basket)), context, m_list);
    lines->setObjectName(u"basketLines"_s);
    // Taller than its lines when the list is short: the lines stay at the top.
    lines->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    if (const auto *previous = qobject_cast<const BasketLinesView *>(m_list->widget()))
        lines->reuseShapedTexts(*previous);
    m_list->setWidget(lines); // the previous lines go with this
    m_list->verticalScrollBar()->setValue(0);
}

void BasketPanel::_setFooter(const UpdateBasketPayload &payload, const BuildContext &context)
{
    const AppLocalizations &texts = context.texts();
    const BasketFooter values = basketFooter(payload);

    m_totalLabel->setText(texts.total());
    m_totalAmount->setText(formattedPrice(context, values.total));

    delete m_bonusLine.data();
    delete m_changeLine.data();
    if (values.bonusPoints) {
        m_bonusLine = SumInfoLabel{
            .label = texts.bonusPoints(),
            .value = QString::number(*values.bonusPoints) % u' ' % texts.pointsShort(),
            .fontSize = 18,
            .color = bonusTextColor,
        }.build(context, m_footer);
        m_bonusLine->setObjectName(u"bonusLine"_s);
        m_footerColumn->addWidget(m_bonusLine);
        m_bonusLine->show(); // at once: a layout shows a new child only a turn later
    }
    if (values.change) {
        m_changeLine = SumInfoLabel{
            .label = texts.change(),
            .value = formattedPrice(context, *values.change),
            .fontSize = 20,
            .color = footerTextColor,
        }.build(context, m_footer);
        m_changeLine->setObjectName(u"changeLine"_s);
        m_footerColumn->addWidget(m_changeLine);
        m_changeLine->show();
    }
}

/*
 * Lays a thin painted handle over a scroll area and reads range, value and page step from the
 * area's hidden vertical bar. The bar's signals drive visibility and repainting, while resize and
 * move events of the viewport drive the geometry. The handle is worked out afresh at each paint,
 * so no position is stored that could go stale.
 */
#include "kivo_customerapp/components/basket/scroll_indicator.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

ScrollIndicator::ScrollIndicator(QAbstractScrollArea *area)
    : QWidget(area)
    , m_area(area)
    , m_viewport(area->viewport())
    , m_bar(area->verticalScrollBar())
{
    setObjectName(QStringLiteral("scrollIndicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The desktop bar with its arrows would take width and shift the prices.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->installEventFilter(this);
    connect(m_bar, &QScrollBar::rangeChanged, this, &ScrollIndicator::_update);
    connect(m_bar, &QScrollBar::valueChanged, this, &ScrollIndicator::_update);
    _place();
    _update();
}

QRectF ScrollIndicator::handleRect() const
{
    // A missing bar or an empty range gives an empty rectangle, which also keeps the divisions by
    // the range below away from zero.
    if (!m_bar || m_bar->maximum() <= m_bar->minimum())
        return {};
    const qreal track = height();
    const qreal range = m_bar->maximum() - m_bar->minimum();
    const qreal page = std::max(1, m_bar->pageStep());
    // With a track of 400, a range of 1200 and a page of 400 the handle is 400 * 400 / 1600 = 100
    // long; at value 600 its top is 300 * 600 / 1200 = 150.
    const qreal length = std::clamp(track * page / (range + page), qreal(minimumLength), track);
    const qreal top = (track - length) * (m_bar->value() - m_bar->minimum()) / range;
    return QRectF(0, top, width(), length);
}

bool ScrollIndicator::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && watched == m_viewport)
        _place();
    return QWidget::eventFilter(watched, event);
}

void ScrollIndicator::_place()
{
    if (!m_area)
        return;
    // Over the viewport's right edge, in the area's coordinates.
    const QRect view = m_area->viewport()->geometry();
    // QRect::right() is the last pixel inside, hence the + 1: a viewport 300 wide at x 0 puts the
    // bar at 293.
    setGeometry(view.right() + 1 - edgeMargin - thickness, view.top() + edgeMargin, thickness,
                std::max(0, view.height() - 2 * edgeMargin));
    raise();
}

void ScrollIndicator::_update()
{
    setVisible(m_bar && m_bar->maximum() > m_bar->minimum());
    update();
}

void ScrollIndicator::paintEvent(QPaintEvent *)
{
    const QRectF handle = handleRect();
    if (handle.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(color));
    painter.drawRoundedRect(handle, thickness / 2.0, thickness / 2.0);
}

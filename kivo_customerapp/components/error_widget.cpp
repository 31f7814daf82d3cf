#include "kivo_customerapp/components/error_widget.h"

#include "kivo_customerapp/core/build_context.h"

#include <QLabel>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <array>

namespace {

constexpr int iconTextGap = 8;

// The sign on a 24 x 24 grid: a triangle with rounded corners and the mark
// cut out of it, so the page shows through the mark on any background.
QPainterPath warningSign()
{
    const std::array<QPointF, 3> corners{QPointF(12.0, 2.6), QPointF(22.4, 20.6), QPointF(1.6, 20.6)};
    constexpr qreal cornerCut = 2.2;

    QPainterPath triangle;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const QPointF corner = corners[i];
        const QPointF previous = corners[(i + corners.size() - 1) % corners.size()];
        const QPointF next = corners[(i + 1) % corners.size()];
        QLineF in(corner, previous);
        in.setLength(cornerCut);
        QLineF out(corner, next);
        out.setLength(cornerCut);
        if (i == 0)
            triangle.moveTo(in.p2());
        else
            triangle.lineTo(in.p2());
        triangle.quadTo(corner, out.p2());
    }
    triangle.closeSubpath();

    QPainterPath mark;
    mark.addRoundedRect(QRectF(11.0, 8.5, 2.0, 6.5), 1.0, 1.0);
    mark.addEllipse(QPointF(12.0, 17.3), 1.1, 1.1);
    return triangle.subtracted(mark);
}

} // namespace

QWidget *ErrorWidget::build(const BuildContext &context, QWidget *parent) const
{
    auto *panel = new QWidget(parent);
    auto *column = new QVBoxLayout(panel);
    column->addStretch(1);
    column->addWidget(new WarningIcon(context.theme.iconSize, context.theme.iconColor, panel), 0, Qt::AlignHCenter);
    column->addSpacing(iconTextGap);

    const TextStyle style = context.theme.defaultTextStyle();
    auto *label = new QLabel(message, panel);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(style.font());
    if (style.color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *style.color);
        label->setPalette(palette);
    }
    // The whole width, so that a long text wraps at the panel's edges, not
    // at its own first guess of a width.
    column->addWidget(label);
    column->addStretch(1);
    return panel;
}

WarningIcon::WarningIcon(int size, const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_color(color)
{
    setFixedSize(size, size);
}

QSize WarningIcon::sizeHint() const
{
    return {m_size, m_size};
}

void WarningIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(m_size / 24.0, m_size / 24.0);
    painter.fillPath(warningSign(), m_color);
}

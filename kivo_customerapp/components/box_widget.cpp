/*
 * Shows a box by turning it into basket lines for BasketLinesView to display.
 */
#include "kivo_customerapp/components/box_widget.h"

#include "kivo_customerapp/components/basket_lines.h"
#include "kivo_customerapp/components/basket_lines_view.h"

QWidget *BoxWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}

/*
 * Breaks the menu into basket lines with linesOf(), which BasketLinesView turns into the widget.
 */
#include "kivo_customerapp/components/menu_widget.h"

#include "kivo_customerapp/components/basket_lines.h"
#include "kivo_customerapp/components/basket_lines_view.h"

QWidget *MenuWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}

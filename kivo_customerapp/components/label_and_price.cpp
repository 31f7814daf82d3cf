/*
 * Turns the label and price into basket lines with linesOf() and lets BasketLinesView draw them.
 */
#include "kivo_customerapp/components/label_and_price.h"

#include "kivo_customerapp/components/basket_lines.h"
#include "kivo_customerapp/components/basket_lines_view.h"

QWidget *LabelAndPrice::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}

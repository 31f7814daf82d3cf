/*
 * Builds one voucher by the same route as the voucher list: linesOf() makes the lines,
 * BasketLinesView the widget.
 */
#include "kivo_customerapp/components/voucher_widget.h"

#include "kivo_customerapp/components/basket_lines.h"
#include "kivo_customerapp/components/basket_lines_view.h"

QWidget *VoucherWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}

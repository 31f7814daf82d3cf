/*
 * Turns the vouchers into basket lines with linesOf(), then has BasketLinesView create the widget
 * under the given parent.
 */
#include "kivo_customerapp/components/voucher_list_widget.h"

#include "kivo_customerapp/components/basket_lines.h"
#include "kivo_customerapp/components/basket_lines_view.h"

QWidget *VoucherListWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}

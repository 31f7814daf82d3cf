/*
 * Makes a new BasketPanel under the parent and fills it before handing it back.
 */
#include "kivo_customerapp/components/basket_widget.h"

#include "kivo_customerapp/components/basket/basket_panel.h"

QWidget *BasketWidget::build(const BuildContext &context, QWidget *parent) const
{
    auto *panel = new BasketPanel(context, parent);
    panel->setPayload(payload, context);
    return panel;
}

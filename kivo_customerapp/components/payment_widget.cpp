/*
 * Builds the payment QR panel, taking its heading from title() so that callers can get the same
 * upper-case text.
 */
#include "kivo_customerapp/components/payment_widget.h"

#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/qr/qr_code_panel.h"

QString PaymentWidget::title(const BuildContext &context)
{
    return context.texts().payment().toUpper();
}

QWidget *PaymentWidget::build(const BuildContext &context, QWidget *parent) const
{
    return new QrCodePanel(title(context), url, context, parent);
}

#include "kivo_customerapp/components/payment_widget.h"

#include "kivo_customerapp/build_context.h"
#include "kivo_customerapp/components/qr_code_panel.h"

QWidget *PaymentWidget::build(const BuildContext &context, QWidget *parent) const
{
    return new QrCodePanel(context.texts().payment().toUpper(), url, context, parent);
}

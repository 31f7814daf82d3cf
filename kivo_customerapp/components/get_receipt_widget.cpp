#include "kivo_customerapp/components/get_receipt_widget.h"

#include "kivo_customerapp/build_context.h"
#include "kivo_customerapp/components/qr_code_panel.h"

QWidget *GetReceiptWidget::build(const BuildContext &context, QWidget *parent) const
{
    return new QrCodePanel(context.texts().receipt().toUpper(), url, context, parent);
}

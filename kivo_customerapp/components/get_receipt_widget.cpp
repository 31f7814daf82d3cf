/*
 * Shows the receipt address as a QR panel whose title is read from the context's texts and
 * upper-cased at each build.
 */
#include "kivo_customerapp/components/get_receipt_widget.h"

#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/qr/qr_code_panel.h"

QString GetReceiptWidget::title(const BuildContext &context)
{
    return context.texts().receipt().toUpper();
}

QWidget *GetReceiptWidget::build(const BuildContext &context, QWidget *parent) const
{
    return new QrCodePanel(title(context), url, context, parent);
}

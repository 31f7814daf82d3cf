#pragma once

#include <QLoggingCategory>

// "QrCodePanel": an address too long for any QR code; the panel stays empty.
Q_DECLARE_LOGGING_CATEGORY(lcQrCodePanel)

/*
 * Defines the log category through which encodeAddress warns of over-long addresses.
 */
#include "kivo_customerapp/components/qr/qr_logging.h"

Q_LOGGING_CATEGORY(lcQrCodePanel, "QrCodePanel")

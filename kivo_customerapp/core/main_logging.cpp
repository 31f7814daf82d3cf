/*
 * Defines the single lcMain category object behind the header's declaration.
 */
#include "kivo_customerapp/core/main_logging.h"

Q_LOGGING_CATEGORY(lcMain, "main")

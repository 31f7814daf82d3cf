/*
 * Holds the single definition of lcTheme that users of the header link against.
 */
#include "kivo_customerapp/core/core_logging.h"

Q_LOGGING_CATEGORY(lcTheme, "theme")

/*
 * Defines the logging category under which failed screen builds are reported.
 */
#include "kivo_customerapp/shell/shell_logging.h"

Q_LOGGING_CATEGORY(lcMyApp, "MyApp")

/*
 * Defines the category the header declares; filter rules match the quoted name.
 */
#include "kivo_customerapp/platform/single_instance_logging.h"

Q_LOGGING_CATEGORY(lcSingleInstance, "SingleInstanceGuard")

/*
 * Defines the link's log category, with debug messages off by default.
 */
#include "kivo_customerapp/link/link_logging.h"

Q_LOGGING_CATEGORY(lcServerAppManager, "ServerAppManager", QtInfoMsg)

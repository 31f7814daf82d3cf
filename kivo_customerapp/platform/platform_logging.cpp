/*
 * Defines the platform's logging categories; AutostartEntry drops debug messages by default.
 */
#include "kivo_customerapp/platform/platform_logging.h"

Q_LOGGING_CATEGORY(lcAutostartEntry, "AutostartEntry", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApplicationName, "ApplicationName")

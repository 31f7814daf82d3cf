/*
 * Takes the arguments and does nothing, so callers need no platform check.
 */
#include "kivo_customerapp/platform/session_end.h"

void followWindowsSessionEnd(const QStringList &arguments)
{
    Q_UNUSED(arguments);
}

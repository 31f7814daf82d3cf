/*
 * Does nothing, so that callers need no platform check of their own.
 */
#include "kivo_customerapp/platform/console.h"

void useStartingConsole()
{
}

#include "kivo_customerapp/platform/window_system.h"

// Windows' own window system is part of every session that can start a
// program; its platform plugin does not wait for a server.
std::optional<QString> missingWindowSystem(const QStringList &)
{
    return std::nullopt;
}

#pragma once

#include <QStringList>

// Windows ends a running program for an installer that replaces its files
// (its Restart Manager), at log-off and at shut-down, by telling its windows
// first. The display then says in its log why it ends and ends cleanly, so
// that an upgrade or an uninstall while it runs needs no restart of the PC;
// after an installer, Windows starts it again with `arguments` (this start's,
// without the program) for the user who ran it. Not after a crash or a hang,
// and not after a restart of the PC, where the autostart entry starts it.
// Call once, with the application object made. Elsewhere there is nothing to
// do: a package manager ends a running program its own way.
void followWindowsSessionEnd(const QStringList &arguments);

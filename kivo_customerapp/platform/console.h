#pragma once

// A program built for the Windows GUI subsystem has no console: what it
// prints goes nowhere, even when it was started from cmd.exe or PowerShell.
// For the answers a technician types a command for (--help, --version,
// --list-screens) and for a refused option, the program takes the console of
// the window it was started from, if there is one. Started from Explorer, a
// shortcut or the Run key there is none, and no console window ever appears.
// Standard output and error that are already redirected (to a file, a pipe)
// stay as they are. Elsewhere a program has its terminal: nothing to do.
void useStartingConsole();

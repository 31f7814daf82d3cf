#pragma once

#include <string>
#include <vector>

// Windows' Restart Manager closes a running program whose files an installer
// replaces, and starts it again afterwards for the user who ran it, when the
// program registered for that restart.

namespace win32 {

// `arguments` as one command line that CommandLineToArgvW (and the C
// runtime) reads back as the same arguments: each quoted where it holds a
// blank, a tab or a quotation mark, or is empty, with the backslashes before
// a quotation mark doubled.
std::wstring windowsCommandLine(const std::vector<std::wstring> &arguments);

// Asks Windows to start this program again with `arguments` after an
// installer closed it, and only then: not after a crash or a hang, not after
// a restart of the PC. A command line longer than Windows keeps
// (RESTART_MAX_CMD_LINE) registers the program without arguments;
// `argumentsDropped` then says so. Returns the Win32 error code, 0 on
// success.
unsigned long registerRestartAfterUpdate(const std::vector<std::wstring> &arguments, bool *argumentsDropped);

} // namespace win32

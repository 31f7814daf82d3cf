#include "kivo_customerapp/platform/console.h"

#include <windows.h>

#include <cstdio>

namespace {

// A standard handle that leads somewhere: a file or pipe it was redirected
// to, or a console.
bool isUsable(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void useStartingConsole()
{
    const bool output = isUsable(STD_OUTPUT_HANDLE);
    const bool error = isUsable(STD_ERROR_HANDLE);
    if (output && error)
        return;
    // Never a console of its own: only the one it was started from.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    FILE *stream = nullptr;
    if (!output)
        freopen_s(&stream, "CONOUT$", "w", stdout);
    if (!error)
        freopen_s(&stream, "CONOUT$", "w", stderr);
}

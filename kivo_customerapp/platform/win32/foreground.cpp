/*
 * Wraps the Win32 calls that pass the foreground right to a pipe's server process and raise a
 * window.
 */
#include "kivo_customerapp/platform/win32/foreground.h"

namespace win32 {

bool bringToFront(HWND window)
{
    // SW_RESTORE would also shrink a maximised window, so only a minimised one gets it.
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    const bool foreground = SetForegroundWindow(window) != FALSE;
    SetFocus(window);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return foreground;
}

bool allowForegroundFor(DWORD processId)
{
    return AllowSetForegroundWindow(processId) != FALSE;
}

DWORD pipeServerProcessId(HANDLE pipe)
{
    ULONG processId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &processId))
        return 0;
    return processId;
}

bool allowPipeServerToTakeForeground(HANDLE pipe)
{
    const DWORD processId = pipeServerProcessId(pipe);
    // 0 means the server is unknown: nothing is granted then.
    return processId != 0 && allowForegroundFor(processId);
}

} // namespace win32

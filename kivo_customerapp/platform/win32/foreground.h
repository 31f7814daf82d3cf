#pragma once

// Bringing the display's window to the front when a second start hands over.

#include <windows.h>

namespace win32 {

// Restores the window if it is minimised, makes it the foreground window with
// the keyboard focus and raises it above the other windows without moving or
// resizing it. Call on the thread that owns the window. Returns whether
// Windows accepted the foreground change: it refuses when the calling process
// was not allowed to take the foreground (see allowForegroundFor), and then
// flashes the taskbar button instead.
bool bringToFront(HWND window);

// Called by a second start before it hands over: lets the running instance
// (process `processId`) take the foreground, which Windows otherwise grants
// only to the process the user last interacted with. Returns whether Windows
// granted it; it only can while this process may set the foreground itself.
bool allowForegroundFor(DWORD processId);

// The process at the server end of a connected named pipe client; 0 when it
// cannot be told.
DWORD pipeServerProcessId(HANDLE pipe);

// allowForegroundFor() the process serving `pipe`: what a second start does
// once it has connected to the running instance and before it writes.
bool allowPipeServerToTakeForeground(HANDLE pipe);

} // namespace win32

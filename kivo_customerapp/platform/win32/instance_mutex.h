#pragma once

// The lock that makes a process the first instance of the display on
// Windows: a named mutex. It exists as long as a handle to it is open, and
// Windows closes a process's handles when the process ends, however it ends,
// so unlike a file it never outlives its holder.

#include "kivo_customerapp/platform/win32/unique_handle.h"

#include <windows.h>

#include <optional>
#include <string>

namespace win32 {

struct InstanceMutex
{
    enum class Outcome {
        created,       // this process holds the lock for as long as `handle` is open
        heldByAnother, // the mutex exists: a live process holds a handle to it
        failed,        // `error` says why
    };

    Outcome outcome = Outcome::failed;
    UniqueHandle handle;
    DWORD error = ERROR_SUCCESS;
};

// Creates the mutex `name` ("Local\\..." for one in the caller's logon
// session) unless it exists; creating is atomic, so of processes racing for
// the name exactly one creates it. The handle is not inherited by child
// processes: a program the holder starts must not keep the lock alive.
InstanceMutex createInstanceMutex(const std::wstring &name);

// The logon session (console, Remote Desktop) the current process runs in.
std::optional<DWORD> currentSessionId(DWORD &error);

} // namespace win32

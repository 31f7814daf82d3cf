#pragma once

#include <windows.h>

#include <string>

namespace win32 {

// The system's text for a Win32 error code without the trailing line break
// (e.g. "The system cannot find the file specified."), for log lines and
// error messages.
std::wstring errorText(DWORD error);

} // namespace win32

/*
 * Turns a Win32 error code into one line of text, or into its number when the system has none.
 */
#include "kivo_customerapp/platform/win32/error_text.h"

namespace win32 {

std::wstring errorText(DWORD error)
{
    wchar_t *buffer = nullptr;
    // The system allocates the text and stores its address in `buffer`, hence the cast; on failure
    // `buffer` stays null.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text;
    if (buffer != nullptr) {
        text.assign(buffer, length);
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        return L"Windows error " + std::to_wstring(error);
    return text;
}

} // namespace win32

/*
 * Turns a list of arguments into one command line that splits back into the same arguments, and
 * hands it to Windows as the line to restart this program with. The registration builds its line
 * with the same public function, and nothing is kept between calls.
 */
#include "kivo_customerapp/platform/win32/restart_registration.h"

#include <windows.h>

namespace {

std::wstring quoted(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quotation mark.
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result.push_back(c);
    }
    // ... and before the closing one.
    result.append(backslashes * 2, L'\\');
    result.push_back(L'"');
    return result;
}

} // namespace

namespace win32 {

std::wstring windowsCommandLine(const std::vector<std::wstring> &arguments)
{
    std::wstring line;
    for (const std::wstring &argument : arguments) {
        // An empty argument was written as two quotation marks, so the line is empty only before
        // the first argument.
        if (!line.empty())
            line.push_back(L' ');
        line += quoted(argument);
    }
    return line;
}

unsigned long registerRestartAfterUpdate(const std::vector<std::wstring> &arguments, bool *argumentsDropped)
{
    std::wstring line = windowsCommandLine(arguments);
    // The limit counts the terminating null.
    const bool tooLong = line.size() >= RESTART_MAX_CMD_LINE;
    if (tooLong)
        line.clear();
    if (argumentsDropped)
        *argumentsDropped = tooLong;
    const HRESULT result = RegisterApplicationRestart(line.empty() ? nullptr : line.c_str(),
                                                      RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
    // HRESULT_CODE keeps the low 16 bits: E_INVALIDARG, 0x80070057, comes back as 87.
    return SUCCEEDED(result) ? 0 : HRESULT_CODE(result);
}

} // namespace win32

#pragma once

// The per-user autostart entry on Windows: one value in a Run key whose name
// is the application's name and whose data is the command Windows runs at
// log-on: the executable's path in quotation marks. Each operation opens the
// key anew, so an entry changed by the user or another program in between is
// always seen as it is now.

#include <windows.h>

#include <string>

namespace win32 {

// The key Windows reads the current user's log-on commands from.
inline constexpr wchar_t runKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Whether the entry is there; `status` is ERROR_SUCCESS unless the check
// itself failed, in which case `present` means nothing.
struct AutostartPresence
{
    LSTATUS status = ERROR_SUCCESS;
    bool present = false;
};

class RegistryAutostart
{
public:
    // `root` and `keyPath` name the key that holds the entry (tests use a
    // scratch key); the display uses forCurrentUser(). `executablePath` is a
    // native path, unquoted: the entry quotes it itself. An empty path, or one
    // holding a quotation mark (no Windows path does), cannot be quoted; then
    // every operation fails with ERROR_BAD_PATHNAME.
    RegistryAutostart(HKEY root, std::wstring keyPath, std::wstring valueName, std::wstring executablePath);

    // The entry under HKEY_CURRENT_USER\<runKeyPath>.
    static RegistryAutostart forCurrentUser(std::wstring valueName, std::wstring executablePath);

    // Present when a string value (REG_SZ, REG_EXPAND_SZ or REG_LINK) of the
    // name holds exactly the command, or exactly the bare path as earlier
    // versions wrote it; compared case-sensitively and without expanding
    // environment references. A value of another type is not the entry.
    AutostartPresence isPresent() const;

    // Writes the command as REG_SZ, replacing a value of the name of any type
    // (an entry of an earlier version with the bare path among them).
    LSTATUS store() const;

    // Deletes the value only when isPresent() confirms it is ours: a value
    // holding another command (the program was moved, another copy) stays.
    LSTATUS remove() const;

    const std::wstring &valueName() const { return m_valueName; }
    const std::wstring &executablePath() const { return m_executablePath; }
    // What Windows runs: the path in quotation marks, so that a path with
    // spaces ("C:\Program Files\...") names this program and no other.
    std::wstring command() const;

private:
    HKEY m_root;
    std::wstring m_keyPath;
    std::wstring m_valueName;
    std::wstring m_executablePath;
};

} // namespace win32

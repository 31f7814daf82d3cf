#include "kivo_customerapp/platform/win32/registry_autostart.h"

#include "kivo_customerapp/platform/win32/unique_handle.h"

#include <cstring>
#include <utility>
#include <vector>

namespace win32 {

namespace {

std::wstring quoted(const std::wstring &path)
{
    return L'"' + path + L'"';
}

bool isStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK;
}

// The text of string data as stored: up to the first zero character, or all
// of it when the writer left the terminator out (REG_LINK never has one).
std::wstring textOf(const std::vector<BYTE> &data, DWORD size)
{
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (text.empty())
        return text;
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    if (const auto zero = text.find(L'\0'); zero != std::wstring::npos)
        text.resize(zero);
    return text;
}

// An empty name would address the key's default value, which is not an
// autostart entry; without a name there is nothing to manage. A quotation
// mark inside the path would end the quoted command early.
LSTATUS openRunKey(HKEY root, const std::wstring &keyPath, const std::wstring &valueName,
                   const std::wstring &executablePath, UniqueHkey &key)
{
    if (valueName.empty())
        return ERROR_INVALID_NAME;
    if (executablePath.empty() || executablePath.find(L'"') != std::wstring::npos)
        return ERROR_BAD_PATHNAME;
    return RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_ALL_ACCESS, key.put());
}

// Ours: the quoted command, or the bare path an earlier version wrote, so
// that store() replaces such an entry and remove() deletes it.
bool isOurs(const std::wstring &text, const std::wstring &executablePath)
{
    return text == quoted(executablePath) || text == executablePath;
}

AutostartPresence presenceIn(HKEY key, const std::wstring &valueName, const std::wstring &executablePath)
{
    // The value may change between asking for its size and reading it; read
    // again with the new size until it fits.
    std::vector<BYTE> data;
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        data.resize(size);
        status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &size);
        if (status == ERROR_SUCCESS)
            return {ERROR_SUCCESS, isStringType(type) && isOurs(textOf(data, size), executablePath)};
    }
    if (status == ERROR_FILE_NOT_FOUND)
        return {ERROR_SUCCESS, false};
    return {status, false};
}

} // namespace

RegistryAutostart::RegistryAutostart(HKEY root, std::wstring keyPath, std::wstring valueName,
                                     std::wstring executablePath)
    : m_root(root),
      m_keyPath(std::move(keyPath)),
      m_valueName(std::move(valueName)),
      m_executablePath(std::move(executablePath))
{
}

RegistryAutostart RegistryAutostart::forCurrentUser(std::wstring valueName, std::wstring executablePath)
{
    return RegistryAutostart(HKEY_CURRENT_USER, runKeyPath, std::move(valueName), std::move(executablePath));
}

std::wstring RegistryAutostart::command() const
{
    return quoted(m_executablePath);
}

AutostartPresence RegistryAutostart::isPresent() const
{
    UniqueHkey key;
    if (const LSTATUS status = openRunKey(m_root, m_keyPath, m_valueName, m_executablePath, key);
        status != ERROR_SUCCESS)
        return {status, false};
    return presenceIn(key.get(), m_valueName, m_executablePath);
}

LSTATUS RegistryAutostart::store() const
{
    UniqueHkey key;
    if (const LSTATUS status = openRunKey(m_root, m_keyPath, m_valueName, m_executablePath, key);
        status != ERROR_SUCCESS)
        return status;
    // The stated size covers the terminating zero, as REG_SZ readers expect.
    const std::wstring data = command();
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), m_valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(data.c_str()), bytes);
}

LSTATUS RegistryAutostart::remove() const
{
    UniqueHkey key;
    if (const LSTATUS status = openRunKey(m_root, m_keyPath, m_valueName, m_executablePath, key);
        status != ERROR_SUCCESS)
        return status;
    const AutostartPresence presence = presenceIn(key.get(), m_valueName, m_executablePath);
    if (presence.status != ERROR_SUCCESS || !presence.present)
        return presence.status;
    return RegDeleteValueW(key.get(), m_valueName.c_str());
}

} // namespace win32

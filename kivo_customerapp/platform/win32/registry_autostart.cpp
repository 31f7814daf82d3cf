#include "kivo_customerapp/platform/win32/registry_autostart.h"

#include "kivo_customerapp/platform/win32/unique_handle.h"

#include <cstring>
#include <utility>
#include <vector>

namespace win32 {

namespace {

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
// autostart entry; without a name there is nothing to manage.
LSTATUS openRunKey(HKEY root, const std::wstring &keyPath, const std::wstring &valueName,
                   UniqueHkey &key)
{
    if (valueName.empty())
        return ERROR_INVALID_NAME;
    return RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_ALL_ACCESS, key.put());
}

AutostartPresence presenceIn(HKEY key, const std::wstring &valueName, const std::wstring &command)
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
            return {ERROR_SUCCESS, isStringType(type) && textOf(data, size) == command};
    }
    if (status == ERROR_FILE_NOT_FOUND)
        return {ERROR_SUCCESS, false};
    return {status, false};
}

} // namespace

RegistryAutostart::RegistryAutostart(HKEY root, std::wstring keyPath, std::wstring valueName,
                                     std::wstring command)
    : m_root(root),
      m_keyPath(std::move(keyPath)),
      m_valueName(std::move(valueName)),
      m_command(std::move(command))
{
}

RegistryAutostart RegistryAutostart::forCurrentUser(std::wstring valueName, std::wstring command)
{
    return RegistryAutostart(HKEY_CURRENT_USER, runKeyPath, std::move(valueName), std::move(command));
}

AutostartPresence RegistryAutostart::isPresent() const
{
    UniqueHkey key;
    if (const LSTATUS status = openRunKey(m_root, m_keyPath, m_valueName, key); status != ERROR_SUCCESS)
        return {status, false};
    return presenceIn(key.get(), m_valueName, m_command);
}

LSTATUS RegistryAutostart::store() const
{
    UniqueHkey key;
    if (const LSTATUS status = openRunKey(m_root, m_keyPath, m_valueName, key); status != ERROR_SUCCESS)
        return status;
    // The stated size covers the terminating zero, as REG_SZ readers expect.
    const auto bytes = static_cast<DWORD>((m_command.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), m_valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(m_command.c_str()), bytes);
}

LSTATUS RegistryAutostart::remove() const
{
    UniqueHkey key;
    if (const LSTATUS status = openRunKey(m_root, m_keyPath, m_valueName, key); status != ERROR_SUCCESS)
        return status;
    const AutostartPresence presence = presenceIn(key.get(), m_valueName, m_command);
    if (presence.status != ERROR_SUCCESS || !presence.present)
        return presence.status;
    return RegDeleteValueW(key.get(), m_valueName.c_str());
}

} // namespace win32

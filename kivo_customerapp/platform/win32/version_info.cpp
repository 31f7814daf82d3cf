/*
 * Finds the product name in a file's version resource, for a given path or for the running
 * executable. The path leads to a copy of the version block, and that block is queried under up to
 * four language and code page pairs until one gives text. The result pairs a Win32 status with the
 * name, so a file that merely lacks a name reports success with empty text.
 */
#include "kivo_customerapp/platform/win32/version_info.h"

#include <winver.h>

#include <cstdio>
#include <iterator>
#include <vector>

namespace win32 {

namespace {

constexpr WORD windowsLatin1 = 1252;

// Overlaid directly on the resource's bytes, so the field order and the 16-bit sizes must stay as
// they are.
struct Translation
{
    WORD language;
    WORD codePage;
};

std::wstring productNameUnder(const void *block, WORD language, WORD codePage)
{
    // The longest query takes 36 characters plus the zero, since a WORD never needs more than four
    // hex digits: 0x0407 with 1252 gives 040704E4.
    wchar_t query[64];
    std::swprintf(query, std::size(query), L"\\StringFileInfo\\%04X%04X\\ProductName", language, codePage);
    void *text = nullptr;
    UINT length = 0; // in characters, with or without the terminating zero
    if (!VerQueryValueW(block, query, &text, &length) || text == nullptr)
        return {};
    std::wstring name(static_cast<const wchar_t *>(text), length);
    if (const auto zero = name.find(L'\0'); zero != std::wstring::npos)
        name.resize(zero);
    return name;
}

std::wstring productNameIn(const void *block, LANGID userLanguage)
{
    void *entries = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", &entries, &size) || entries == nullptr
        || size < sizeof(Translation)) {
        return productNameUnder(block, userLanguage, windowsLatin1);
    }
    // Only the first entry is used, even when the resource lists several translations.
    const auto first = *static_cast<const Translation *>(entries);
    const Translation lookups[] = {
        {first.language, first.codePage},
        {userLanguage, first.codePage},
        {first.language, windowsLatin1},
        {userLanguage, windowsLatin1},
    };
    // An empty name counts as a miss, so a blank entry does not hide a later one.
    for (const Translation &lookup : lookups) {
        if (std::wstring name = productNameUnder(block, lookup.language, lookup.codePage); !name.empty())
            return name;
    }
    return {};
}

bool meansNoVersionResource(DWORD error)
{
    return error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND
        || error == ERROR_RESOURCE_NAME_NOT_FOUND || error == ERROR_RESOURCE_LANG_NOT_FOUND;
}

} // namespace

ProductNameLookup productNameOfFile(const std::wstring &path, LANGID userLanguage)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        const DWORD error = GetLastError();
        return {meansNoVersionResource(error) ? DWORD(ERROR_SUCCESS) : error, {}};
    }
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return {GetLastError(), {}};
    return {ERROR_SUCCESS, productNameIn(block.data(), userLanguage)};
}

std::wstring runningExecutableFile()
{
    // The call truncates silently when the buffer is too small; grow until the
    // whole path fits (long paths can exceed MAX_PATH).
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A truncated path returns the full buffer size, so only a smaller length proves that it
        // fitted; 260 grows to 520, then 1040.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

ProductNameLookup runningExecutableProductName()
{
    const std::wstring path = runningExecutableFile();
    if (path.empty())
        return {GetLastError(), {}};
    return productNameOfFile(path, GetUserDefaultLangID());
}

} // namespace win32

#pragma once

// The application's name as the executable's version resource states it.

#include <windows.h>

#include <string>

namespace win32 {

// `status` is ERROR_SUCCESS also when the file has no version resource or no
// "ProductName" in it (the name is then empty); it is an error code only when
// the file or its version resource could not be read.
struct ProductNameLookup
{
    DWORD status = ERROR_SUCCESS;
    std::wstring name;
};

// The "ProductName" of the version resource of the module file at `path`,
// looked up in this order, the first non-empty text winning:
//  1. the language and code page of the first translation entry;
//  2. `userLanguage` with that code page;
//  3. the translation's language with code page 1252 (Windows Latin 1);
//  4. `userLanguage` with code page 1252.
// A resource without a translation entry only has the last lookup.
ProductNameLookup productNameOfFile(const std::wstring &path, LANGID userLanguage);

// The product name of the running executable, for the user's default language.
ProductNameLookup runningExecutableProductName();

// The full path of the running executable as the loader reports it.
std::wstring runningExecutableFile();

} // namespace win32

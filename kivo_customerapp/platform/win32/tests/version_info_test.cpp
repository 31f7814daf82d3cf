#include "kivo_customerapp/platform/win32/version_info.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr LANGID german = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
constexpr LANGID english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr LANGID japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN);

// The resource modules are built beside the test executable.
std::wstring besideExecutable(const std::wstring &fileName)
{
    const std::wstring executable = win32::runningExecutableFile();
    return executable.substr(0, executable.find_last_of(L"\\/") + 1) + fileName;
}

struct LookupCase
{
    const char *name;
    const wchar_t *module; // built from resources/<name>.rc
    LANGID userLanguage;
    const wchar_t *productName;
};

void PrintTo(const LookupCase &row, std::ostream *out)
{
    *out << row.name;
}

class ProductName : public testing::TestWithParam<LookupCase>
{
};

TEST_P(ProductName, TakesTheFirstLookupThatGivesText)
{
    const LookupCase &row = GetParam();

    const win32::ProductNameLookup lookup = win32::productNameOfFile(besideExecutable(row.module), row.userLanguage);

    EXPECT_EQ(lookup.status, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(lookup.name, row.productName);
}

INSTANTIATE_TEST_SUITE_P(
    Resources, ProductName,
    testing::Values(
        LookupCase{"translation_entry", L"kivo_version_translation_match.dll", english, L"Kundenanzeige"},
        LookupCase{"translation_language_1252", L"kivo_version_latin1_only.dll", english, L"Latin-1 Display"},
        // An empty name does not count; the user's language with the
        // translation's code page comes before the translation's language
        // with 1252, and that before the user's language with 1252.
        LookupCase{"user_language_same_code_page", L"kivo_version_user_language.dll", japanese,
                   L"User language, same code page"},
        LookupCase{"translation_language_before_user_1252", L"kivo_version_user_language.dll", english,
                   L"Translation language, 1252"},
        LookupCase{"user_language_1252", L"kivo_version_user_latin1_only.dll", japanese, L"User language, 1252"},
        LookupCase{"user_language_1252_other_user", L"kivo_version_user_latin1_only.dll", german, L""},
        LookupCase{"no_translation_entry", L"kivo_version_no_translation.dll", japanese, L"User language, 1252"},
        LookupCase{"no_product_name", L"kivo_version_no_product_name.dll", german, L""},
        LookupCase{"no_version_information", L"kivo_version_no_version_info.dll", german, L""}),
    [](const testing::TestParamInfo<LookupCase> &info) { return std::string(info.param.name); });

TEST(ProductNameOfFile, FailsForAMissingFile)
{
    const win32::ProductNameLookup lookup =
        win32::productNameOfFile(besideExecutable(L"kivo_version_missing.dll"), english);
    EXPECT_NE(lookup.status, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(lookup.name, L"");
}

TEST(RunningExecutable, NamesTheProductFromItsVersionResource)
{
    // This executable links the display's own generated version resource.
    const win32::ProductNameLookup lookup = win32::runningExecutableProductName();
    EXPECT_EQ(lookup.status, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(lookup.name, KIVO_PRODUCT_NAME);
}

} // namespace

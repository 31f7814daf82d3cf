#include "kivo_customerapp/platform/win32/version_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// This executable links the display's own generated version resource and
// manifest.
TEST(RunningExecutable, NamesTheProductFromItsVersionResource)
{
    const win32::ProductNameLookup lookup = win32::runningExecutableProductName();
    EXPECT_EQ(lookup.status, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(lookup.name, KIVO_PRODUCT_NAME);
}

// A text of the running executable's version resource, from the block its
// translation entry names (U.S. English, Unicode); empty when it has none.
std::wstring runningExecutableVersionText(const std::wstring &name)
{
    const std::wstring path = win32::runningExecutableFile();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return {};
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + name;
    void *text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &text, &length) || text == nullptr)
        return {};
    return static_cast<const wchar_t *>(text);
}

TEST(RunningExecutable, NamesItsPublisherCopyrightAndFile)
{
    // Explorer's file properties and the MSI's Apps & features entry show
    // the same publisher.
    EXPECT_EQ(runningExecutableVersionText(L"CompanyName"), KIVO_PUBLISHER);
    const std::wstring copyright = runningExecutableVersionText(L"LegalCopyright");
    EXPECT_TRUE(copyright.starts_with(L"Copyright (C) 20")) << "LegalCopyright: " << testing::PrintToString(copyright);
    EXPECT_TRUE(copyright.ends_with(L" " KIVO_PUBLISHER)) << "LegalCopyright: " << testing::PrintToString(copyright);
    // The names the program is built and installed under, whatever a copy
    // of it has been renamed to.
    EXPECT_EQ(runningExecutableVersionText(L"OriginalFilename"), L"kivo-customer-display.exe");
    EXPECT_EQ(runningExecutableVersionText(L"InternalName"), L"kivo-customer-display");
}

// The application manifest the running executable carries (RT_MANIFEST 1).
std::string runningExecutableManifest()
{
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST);
    if (resource == nullptr)
        return {};
    const HGLOBAL loaded = LoadResource(nullptr, resource);
    const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr)
        return {};
    return std::string(static_cast<const char *>(data), SizeofResource(nullptr, resource));
}

TEST(RunningExecutable, CarriesItsApplicationManifest)
{
    const std::string manifest = runningExecutableManifest();
    ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST resource with id 1";
    for (const char *setting : {
             R"(<requestedExecutionLevel level="asInvoker")",
             R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)", // Windows 10 and 11
             ">PerMonitorV2</dpiAwareness>",
             ">true</longPathAware>",
         }) {
        EXPECT_NE(manifest.find(setting), std::string::npos) << "the manifest lacks " << setting;
    }
}

} // namespace

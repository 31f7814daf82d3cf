/*
 * Checks the autostart entry that RegistryAutostart keeps in a Run key: whether it is recognised,
 * how it is written, when it is removed and which errors come back. Nearly all tests use
 * ScratchRunKey, which makes a private key, puts a foreign entry beside ours and checks at the end
 * that it is unchanged. A test writes a raw value with write(), runs one operation through
 * entry(), then compares type and bytes with read(), so the registry itself is the evidence and
 * not the class's own answer. The last test alone uses the real Run key of the current user.
 */
#include "kivo_customerapp/platform/win32/registry_autostart.h"

#include "kivo_customerapp/platform/win32/unique_handle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using win32::RegistryAutostart;
using win32::UniqueHkey;

const std::wstring valueName = L"KIVO Customer Display";
const std::wstring executable = L"C:\\Program Files\\Kivo\\kivo_customerapp.exe";
// What Windows must find in the entry: the path in quotation marks, so that it
// does not run "C:\Program" with arguments.
const std::wstring command = L"\"C:\\Program Files\\Kivo\\kivo_customerapp.exe\"";

// What a value holds in the registry: its type and its raw bytes.
struct RegistryValue
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    // Equality covers the type and every byte, so the same text with another type, or without its
    // terminating zero, counts as different.
    bool operator==(const RegistryValue &) const = default;
};

RegistryValue text(DWORD type, const std::wstring &value, bool withTerminator = true)
{
    const auto *bytes = reinterpret_cast<const BYTE *>(value.c_str());
    // The size is in bytes, and c_str() guarantees a zero after the text to copy. With wchar_t of
    // two bytes, L"junk" gives 10 bytes with the terminator and 8 without.
    const size_t size = (value.size() + (withTerminator ? 1 : 0)) * sizeof(wchar_t);
    return {type, std::vector<BYTE>(bytes, bytes + size)};
}

RegistryValue dword(DWORD value)
{
    const auto *bytes = reinterpret_cast<const BYTE *>(&value);
    // Copies the number as it lies in memory, which is the form the registry API expects for
    // REG_DWORD.
    return {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof value)};
}

void PrintTo(const RegistryValue &value, std::ostream *out)
{
    *out << "type " << value.type << ", " << value.data.size() << " bytes";
}

bool underWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A key of its own for every test process (CTest runs them in parallel),
// standing in for the Run key; removed with everything in it afterwards.
class ScratchRunKey : public testing::Test
{
protected:
    void SetUp() override
    {
        // A top-level key of this process's own: CTest runs the cases as
        // processes side by side, and none may delete a key another one uses.
        m_parentPath = L"Software\\KivoTest-" + std::to_wstring(GetCurrentProcessId());
        m_path = m_parentPath + L"\\Run";
        // RegCreateKeyExW also creates the missing parent key. The handle stays open for the whole
        // test, so that write() and read() work on the same key the entry opens by path.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, m_key.put(), nullptr),
                  ERROR_SUCCESS);
        // Another program's entry, which nothing here may touch.
        write(otherName, otherValue);
    }

    void TearDown() override
    {
        // Has to come before the key is deleted, as it reads through the open handle. It runs
        // after every test of the fixture, so each operation is also checked for leaving its
        // neighbours alone.
        EXPECT_EQ(read(otherName), otherValue) << "another program's entry was changed";
        m_key.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, m_parentPath.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, m_parentPath.c_str());
    }

    // Each call builds a new object. A test that calls entry().store() and then
    // entry().isPresent() therefore shows that the result went through the registry and not
    // through state kept in one object.
    RegistryAutostart entry(const std::wstring &entryExecutable = executable) const
    {
        return RegistryAutostart(HKEY_CURRENT_USER, m_path, valueName, entryExecutable);
    }

    void write(const std::wstring &name, const RegistryValue &value)
    {
        // A failed ASSERT leaves only the function it stands in, and Google Test allows it only in
        // functions returning void.
        ASSERT_EQ(RegSetValueExW(m_key.get(), name.c_str(), 0, value.type, value.data.data(),
                                 static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS);
    }

    // Returns the value exactly as stored, or nothing when it is absent or cannot be read.
    // RegQueryValueExW is used because, unlike RegGetValueW, it neither adds a missing terminating
    // zero nor expands references, either of which would hide differences these tests look for.
    std::optional<RegistryValue> read(const std::wstring &name) const
    {
        RegistryValue value;
        DWORD size = 0;
        // The first call passes no buffer and so only asks for the size in bytes; the second
        // fetches the data into a buffer of that size.
        if (RegQueryValueExW(m_key.get(), name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        value.data.resize(size);
        if (RegQueryValueExW(m_key.get(), name.c_str(), nullptr, &value.type, value.data.data(), &size)
            != ERROR_SUCCESS)
            return std::nullopt;
        // The second call sets size to the bytes it actually delivered, so the buffer is cut to
        // that.
        value.data.resize(size);
        return value;
    }

    inline static const std::wstring otherName = L"Other Program";
    inline static const RegistryValue otherValue = text(REG_SZ, L"C:\\Other\\other.exe");

    // The parent is what TearDown deletes, together with the Run key below it; m_path is the key
    // the entries are configured with.
    std::wstring m_parentPath;
    std::wstring m_path;
    UniqueHkey m_key;
};

// ---- isPresent ----------------------------------------------------------

struct PresenceCase
{
    const char *name;
    std::optional<RegistryValue> existing; // the value before the check, none: absent
    std::wstring executable;               // the path the entry is configured with
    bool present;
    bool unterminated = false;             // string data written without its terminating zero
};

void PrintTo(const PresenceCase &row, std::ostream *out)
{
    *out << row.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, beside the one ScratchRunKey already derives from.
class IsPresent : public ScratchRunKey, public testing::WithParamInterface<PresenceCase>
{
};

TEST_P(IsPresent, ComparesTheStoredCommand)
{
    const PresenceCase &row = GetParam();
    if (row.unterminated && underWine())
        GTEST_SKIP() << "Wine adds the missing terminating zero when REG_SZ data is written, "
                        "so a value without one, as other programs may leave it, cannot be made here";
    // Without an existing value nothing is written, so the entry is looked for in a key that holds
    // only the other program's value.
    if (row.existing)
        write(valueName, *row.existing);

    const win32::AutostartPresence presence = entry(row.executable).isPresent();

    // Absence and foreign contents are answers and not errors, so the status is success in every
    // row and only present differs.
    EXPECT_EQ(presence.status, ERROR_SUCCESS);
    EXPECT_EQ(presence.present, row.present);
    EXPECT_EQ(read(valueName), row.existing) << "checking changed the value";
}

// Kept as literal text with its percent signs. As a configured path it must match a REG_EXPAND_SZ
// value holding the same text, although Windows would expand that value when running it.
const std::wstring unexpanded = L"%ProgramFiles%\\Kivo\\kivo_customerapp.exe";

// The rows pin down what counts as ours: a string type whose text is exactly the configured path,
// bare or in one pair of quotation marks. Letter case matters, and anything extra makes it
// foreign. So the command itself is found, while the command followed by --minimised, the path
// with a single quotation mark and the command quoted twice are not. A missing terminating zero
// makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Values, IsPresent,
    testing::Values(
        PresenceCase{"absent", std::nullopt, executable, false},
        PresenceCase{"sz_quoted", text(REG_SZ, command), executable, true},
        PresenceCase{"sz_quoted_without_terminator", text(REG_SZ, command, false), executable, true, true},
        // As earlier versions wrote it.
        PresenceCase{"sz_unquoted", text(REG_SZ, executable), executable, true},
        PresenceCase{"sz_unquoted_without_terminator", text(REG_SZ, executable, false), executable, true, true},
        PresenceCase{"sz_other_path_quoted", text(REG_SZ, L"\"C:\\Old\\kivo_customerapp.exe\""), executable, false},
        PresenceCase{"sz_other_path_unquoted", text(REG_SZ, L"C:\\Old\\kivo_customerapp.exe"), executable, false},
        PresenceCase{"sz_quoted_with_arguments", text(REG_SZ, command + L" --minimised"), executable, false},
        PresenceCase{"sz_unquoted_with_arguments", text(REG_SZ, executable + L" --minimised"), executable, false},
        PresenceCase{"sz_opening_quote_only", text(REG_SZ, L'"' + executable), executable, false},
        PresenceCase{"sz_closing_quote_only", text(REG_SZ, executable + L'"'), executable, false},
        PresenceCase{"sz_quoted_twice", text(REG_SZ, L'"' + command + L'"'), executable, false},
        PresenceCase{"sz_quoted_with_spaces_inside", text(REG_SZ, L"\" " + executable + L" \""), executable, false},
        PresenceCase{"sz_quoted_differing_in_case",
                     text(REG_SZ, L"\"c:\\program files\\kivo\\kivo_customerapp.exe\""), executable, false},
        PresenceCase{"sz_unquoted_differing_in_case",
                     text(REG_SZ, L"c:\\program files\\kivo\\kivo_customerapp.exe"), executable, false},
        PresenceCase{"empty_sz", text(REG_SZ, L""), executable, false},
        PresenceCase{"sz_empty_quotes", text(REG_SZ, L"\"\""), executable, false},
        // Read as stored: the reference matches only itself, not what it expands to.
        PresenceCase{"expand_sz_unexpanded_reference_quoted", text(REG_EXPAND_SZ, L'"' + unexpanded + L'"'),
                     unexpanded, true},
        PresenceCase{"expand_sz_unexpanded_reference_unquoted", text(REG_EXPAND_SZ, unexpanded), unexpanded, true},
        PresenceCase{"expand_sz_not_expanded_for_comparison", text(REG_EXPAND_SZ, L'"' + unexpanded + L'"'),
                     executable, false},
        PresenceCase{"link_quoted", text(REG_LINK, command, false), executable, true},
        PresenceCase{"link_unquoted", text(REG_LINK, executable, false), executable, true},
        PresenceCase{"dword", dword(1), executable, false},
        // The right bytes under a type that is not a string do not count.
        PresenceCase{"binary_holding_the_command", text(REG_BINARY, command), executable, false},
        PresenceCase{"binary_holding_the_path", text(REG_BINARY, executable), executable, false},
        PresenceCase{"multi_sz_holding_the_command", text(REG_MULTI_SZ, command + L'\0'), executable, false}),
    [](const testing::TestParamInfo<PresenceCase> &info) { return std::string(info.param.name); });

// ---- store --------------------------------------------------------------

struct StoreCase
{
    const char *name;
    std::optional<RegistryValue> existing;
};

void PrintTo(const StoreCase &row, std::ostream *out)
{
    *out << row.name;
}

class Store : public ScratchRunKey, public testing::WithParamInterface<StoreCase>
{
};

// Whatever stood there before, the outcome has to be the same bytes, which isPresent() then
// recognises.
TEST_P(Store, WritesTheQuotedCommandAsTerminatedString)
{
    if (GetParam().existing)
        write(valueName, *GetParam().existing);

    ASSERT_EQ(entry().store(), ERROR_SUCCESS);

    // REG_SZ, quoted, and the stated size counts the terminating zero.
    EXPECT_EQ(read(valueName), text(REG_SZ, command));
    // What command() reports must be the very text that was stored.
    EXPECT_EQ(entry().command(), command);
    const win32::AutostartPresence presence = entry().isPresent();
    EXPECT_EQ(presence.status, ERROR_SUCCESS);
    EXPECT_TRUE(presence.present);
}

// Unlike remove(), store() replaces a value without asking whose it is. The rows therefore include
// another path, added arguments and types that are no strings, and a leftover type such as
// REG_DWORD or REG_EXPAND_SZ must become REG_SZ.
INSTANTIATE_TEST_SUITE_P(
    Values, Store,
    testing::Values(StoreCase{"absent", std::nullopt},
                    StoreCase{"over_other_command", text(REG_SZ, L"C:\\Old\\kivo_customerapp.exe")},
                    StoreCase{"over_the_same_command", text(REG_SZ, command)},
                    StoreCase{"over_unquoted_older_entry", text(REG_SZ, executable)},
                    StoreCase{"over_unquoted_older_entry_as_expand_sz", text(REG_EXPAND_SZ, executable)},
                    StoreCase{"over_quoted_with_arguments", text(REG_SZ, command + L" --minimised")},
                    StoreCase{"over_dword", dword(1)},
                    StoreCase{"over_expand_sz", text(REG_EXPAND_SZ, unexpanded)},
                    StoreCase{"over_binary", text(REG_BINARY, L"junk")}),
    [](const testing::TestParamInfo<StoreCase> &info) { return std::string(info.param.name); });

// ---- remove -------------------------------------------------------------

struct RemoveCase
{
    const char *name;
    std::optional<RegistryValue> existing;
    bool deleted; // whether the value is gone afterwards
};

void PrintTo(const RemoveCase &row, std::ostream *out)
{
    *out << row.name;
}

class Remove : public ScratchRunKey, public testing::WithParamInterface<RemoveCase>
{
};

// Success is expected in every row: finding nothing to delete, or leaving a foreign value alone,
// is no failure. Whether the value went is read from the registry afterwards.
TEST_P(Remove, DeletesOnlyOurOwnEntry)
{
    const RemoveCase &row = GetParam();
    if (row.existing)
        write(valueName, *row.existing);

    EXPECT_EQ(entry().remove(), ERROR_SUCCESS);

    // A value that stays must keep its type and bytes, not merely exist.
    EXPECT_EQ(read(valueName), row.deleted ? std::nullopt : row.existing);
}

// Apart from the absent value, the rows follow the same rule as isPresent(): quoted or bare path,
// as REG_SZ or REG_EXPAND_SZ, is deleted. Another path, added arguments, other letter case or a
// number stays, since someone may have set it on purpose.
INSTANTIATE_TEST_SUITE_P(
    Values, Remove,
    testing::Values(RemoveCase{"absent", std::nullopt, true},
                    RemoveCase{"ours", text(REG_SZ, command), true},
                    RemoveCase{"ours_as_expand_sz", text(REG_EXPAND_SZ, command), true},
                    RemoveCase{"ours_unquoted_older_entry", text(REG_SZ, executable), true},
                    RemoveCase{"ours_unquoted_older_entry_as_expand_sz", text(REG_EXPAND_SZ, executable), true},
                    RemoveCase{"leaves_other_path_quoted", text(REG_SZ, L"\"D:\\Moved\\kivo_customerapp.exe\""),
                               false},
                    RemoveCase{"leaves_other_path_unquoted", text(REG_SZ, L"D:\\Moved\\kivo_customerapp.exe"), false},
                    RemoveCase{"leaves_quoted_with_arguments", text(REG_SZ, command + L" --minimised"), false},
                    RemoveCase{"leaves_differing_in_case",
                               text(REG_SZ, L"\"C:\\PROGRAM FILES\\Kivo\\kivo_customerapp.exe\""), false},
                    RemoveCase{"leaves_dword", dword(1), false}),
    [](const testing::TestParamInfo<RemoveCase> &info) { return std::string(info.param.name); });

// ---- failures -----------------------------------------------------------

enum class Operation { isPresent, store, remove };

// Reduces the three operations to their status, so that one test body can demand the same error
// from each of them.
LSTATUS run(const RegistryAutostart &entry, Operation operation)
{
    switch (operation) {
    case Operation::isPresent:
        return entry.isPresent().status;
    case Operation::store:
        return entry.store();
    case Operation::remove:
        return entry.remove();
    }
    // Reached by no enumerator; it only gives the function a value on every path.
    return ERROR_SUCCESS;
}

class Fails : public ScratchRunKey, public testing::WithParamInterface<Operation>
{
};

TEST_P(Fails, WhenTheKeyCannotBeOpened)
{
    // Opened, never created: a missing key is a failure, not an empty key.
    const RegistryAutostart entry(HKEY_CURRENT_USER, m_path + L"\\Missing", valueName, executable);
    // This holds for remove() and isPresent() too: a missing value counts as success, a missing
    // key does not.
    EXPECT_EQ(run(entry, GetParam()), ERROR_FILE_NOT_FOUND);
    UniqueHkey missing;
    // Shows above all that store() did not create the key on its way to failing.
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, (m_path + L"\\Missing").c_str(), 0, KEY_READ, missing.put()),
              ERROR_SUCCESS);
}

TEST_P(Fails, WithoutAName)
{
    // An empty name would address the key's default value, which is no entry.
    write(L"", text(REG_SZ, command));
    // The configured path differs from the command stored in the default value. A store() that
    // went ahead would thus visibly overwrite it, and the comparison below would fail.
    const RegistryAutostart entry(HKEY_CURRENT_USER, m_path, L"", L"C:\\Other\\command.exe");
    // The status catches the other two operations: had they gone ahead, they would have found a
    // foreign value and reported success.
    EXPECT_EQ(run(entry, GetParam()), ERROR_INVALID_NAME);
    EXPECT_EQ(read(L""), text(REG_SZ, command));
}

TEST_P(Fails, WithoutAPathThatCanBeQuoted)
{
    // Each value holds what quoting the path would give, so an operation that
    // went ahead would find it ours.
    struct BadPath
    {
        const char *name;
        const wchar_t *path;
        const wchar_t *stored;
    };
    // The second path shows why quotation marks are refused. Put in quotation marks it reads
    // "C:\Kivo" --minimised "kivo.exe", which Windows would take as the program C:\Kivo with two
    // arguments. The empty path would give a pair of quotation marks with nothing between them.
    for (const BadPath bad : {BadPath{"empty", L"", L"\"\""},
                              BadPath{"holding quotation marks", L"C:\\Kivo\" --minimised \"kivo.exe",
                                      L"\"C:\\Kivo\" --minimised \"kivo.exe\""}}) {
        // Both paths run in one test, so a failure message needs the name to tell which of them it
        // was.
        SCOPED_TRACE(bad.name);
        write(valueName, text(REG_SZ, bad.stored));
        const RegistryAutostart entry(HKEY_CURRENT_USER, m_path, valueName, bad.path);
        EXPECT_EQ(run(entry, GetParam()), ERROR_BAD_PATHNAME);
        EXPECT_EQ(read(valueName), text(REG_SZ, bad.stored));
    }
}

const char *operationName(Operation operation)
{
    switch (operation) {
    case Operation::isPresent:
        return "isPresent";
    case Operation::store:
        return "store";
    case Operation::remove:
        return "remove";
    }
    return "";
}

void PrintTo(Operation operation, std::ostream *out)
{
    *out << operationName(operation);
}

// Every test of the Fails fixture runs once for each operation, and the operation's name ends the
// test's name.
INSTANTIATE_TEST_SUITE_P(Operations, Fails,
                         testing::Values(Operation::isPresent, Operation::store, Operation::remove),
                         [](const testing::TestParamInfo<Operation> &info) {
                             return std::string(operationName(info.param));
                         });

// ---- the real Run key ---------------------------------------------------

// The readings are taken first and checked after cleaning up, so a failing
// check never leaves an entry behind in the user's Run key.
TEST(RunKey, StoresAndRemovesTheCurrentUsersEntry)
{
    // The real key is shared with the user's programs and with other test processes, so the name
    // carries the process id to stay clear of both.
    const std::wstring name = L"KIVO Test " + std::to_wstring(GetCurrentProcessId());
    const RegistryAutostart entry = RegistryAutostart::forCurrentUser(name, executable);

    ASSERT_EQ(entry.store(), ERROR_SUCCESS);
    // Where Windows looks for it: HKCU\...\Run, a REG_SZ holding the command.
    std::wstring stored(MAX_PATH, L'\0');
    // RegGetValueW takes and returns the size in bytes, not in characters.
    DWORD size = static_cast<DWORD>(stored.size() * sizeof(wchar_t));
    DWORD type = REG_NONE;
    // RRF_RT_ANY lets a value of the wrong type through, so that the type check below can report
    // it. RRF_NOEXPAND returns the text as it is stored.
    const LSTATUS readStatus = RegGetValueW(HKEY_CURRENT_USER, win32::runKeyPath, name.c_str(),
                                            RRF_RT_ANY | RRF_NOEXPAND, &type, stored.data(), &size);
    // The returned size counts the terminating zero, which is why the comparison below appends
    // one. The 44 characters of the command and the zero take 90 bytes, so 45 characters remain.
    stored.resize(size / sizeof(wchar_t));
    const win32::AutostartPresence present = entry.isPresent();
    const LSTATUS removeStatus = entry.remove();
    // Has to be read before the cleanup below, which would otherwise hide a remove() that left the
    // value in place.
    const win32::AutostartPresence afterRemove = entry.isPresent();
    {
        UniqueHkey key;
        // Deletes the value directly, without relying on the remove() under test. Normally it is
        // gone by then, so the result is ignored.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::runKeyPath, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
            RegDeleteValueW(key.get(), name.c_str());
    }

    EXPECT_EQ(readStatus, ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(stored, command + L'\0');
    EXPECT_EQ(present.status, ERROR_SUCCESS);
    EXPECT_TRUE(present.present);
    EXPECT_EQ(removeStatus, ERROR_SUCCESS);
    EXPECT_EQ(afterRemove.status, ERROR_SUCCESS);
    EXPECT_FALSE(afterRemove.present);
}

} // namespace

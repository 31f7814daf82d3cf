/*
 * Checks the command line with which Windows restarts the display after an update. Argument lists
 * are turned into one line by windowsCommandLine() and read back with Windows' own parser, so
 * quoting is judged by its effect; two exact lines then fix its form. The last test registers a
 * restart and watches the limit beyond which the arguments are dropped.
 */
#include "kivo_customerapp/platform/win32/restart_registration.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::wstring>;

// The arguments Windows gives a program started with `line` after its own
// name, as CommandLineToArgvW (and the C runtime) read them.
Arguments readBack(const std::wstring &line)
{
    // The parser treats the first word as the program's name, by simpler rules, so one is put in
    // front and skipped below. It also keeps the line from being empty, for which the function
    // would return the path of the running program.
    const std::wstring whole = L"kivo-customer-display.exe " + line;
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(whole.c_str(), &count);
    Arguments result;
    for (int i = 1; i < count; ++i)
        result.emplace_back(argv[i]);
    // The array and its strings are a single block, freed by one call once the arguments are
    // copied.
    LocalFree(argv);
    return result;
}

struct RoundTrip
{
    const char *name;
    Arguments arguments;
};

class WindowsCommandLineTest : public testing::TestWithParam<RoundTrip>
{
};

// What the display was started with is what Windows starts it with again.
TEST_P(WindowsCommandLineTest, readsBackAsTheSameArguments)
{
    const Arguments &arguments = GetParam().arguments;
    EXPECT_EQ(readBack(win32::windowsCommandLine(arguments)), arguments) << win32::windowsCommandLine(arguments).size();
}

// Backslashes are special only before a quotation mark, hence the rows with them before an inner
// one, before the closing one and on their own. An empty argument must survive as an argument of
// its own.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WindowsCommandLineTest,
    testing::Values(RoundTrip{"plain", {L"--fullscreen", L"--screen", L"2"}},
                    RoundTrip{"blank_in_value", {L"--log-file", L"C:\\Shop Logs\\display.log"}},
                    RoundTrip{"empty", {L"--screen", L""}},
                    RoundTrip{"tab_and_newline", {L"a\tb", L"c\nd"}},
                    RoundTrip{"quotation_marks", {L"\"", L"say \"hi\"", L"a\"b"}},
                    RoundTrip{"backslash_before_quotation_mark", {L"a\\\"b", L"a\\\\\"b"}},
                    RoundTrip{"backslashes_at_the_end_of_a_quoted_one", {L"C:\\Shop Logs\\", L"x \\\\"}},
                    RoundTrip{"backslashes_alone", {L"C:\\logs\\", L"\\\\server\\share"}},
                    RoundTrip{"non_latin", {L"--screen", L"\u0414\u0438\u0441\u043f\u043b\u0435\u0439 \u20ac"}},
                    RoundTrip{"none", {}}),
    [](const testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });

// Plain arguments stay as they are typed: the line is what Task Manager and
// the logs show.
TEST(WindowsCommandLine, quotesOnlyWhatNeedsIt)
{
    EXPECT_EQ(win32::windowsCommandLine({L"--screen", L"HDMI-1", L"C:\\logs\\"}), L"--screen HDMI-1 C:\\logs\\");
    // The blank forces quotation marks, so the last backslash is doubled. A single one would turn
    // the closing mark into a literal character of the argument. The unquoted path above keeps its
    // single backslash.
    EXPECT_EQ(win32::windowsCommandLine({L"--log-file", L"C:\\Shop Logs\\"}), L"--log-file \"C:\\Shop Logs\\\\\"");
}

TEST(RestartRegistration, registersAndSaysWhenTheArgumentsDoNotFit)
{
    // Starts as true, so the first call has to clear it and not merely leave it alone.
    bool dropped = true;
    EXPECT_EQ(win32::registerRestartAfterUpdate({L"--fullscreen"}, &dropped), 0UL);
    EXPECT_FALSE(dropped);
    // One character too many: the registration still succeeds, but without the arguments. One
    // character fewer, as in the last call, fits, and the flag must go back to false.
    EXPECT_EQ(win32::registerRestartAfterUpdate({std::wstring(RESTART_MAX_CMD_LINE, L'x')}, &dropped), 0UL);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(win32::registerRestartAfterUpdate({std::wstring(RESTART_MAX_CMD_LINE - 1, L'x')}, &dropped), 0UL);
    EXPECT_FALSE(dropped);
}

} // namespace

/*
 * Checks both halves of handing the foreground from a second start to the instance already
 * running. The first tests ask for the process that serves a pipe and expect zero, and no
 * permission granted, for a handle that is no pipe. The parameterised test then puts one real
 * window behind another, minimised or not, calls bringToFront() on it and compares window state,
 * focus, stacking order and position with those before. Windows handle much of this through posted
 * messages, so processMessages() must run between a change and the check that depends on it.
 */
#include "kivo_customerapp/platform/win32/foreground.h"

#include "kivo_customerapp/platform/win32/unique_handle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool underWine()
{
    // ntdll.dll is loaded in every Windows process, so its module handle needs no LoadLibrary.
    // Only Wine's build exports this function.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// ---- the second start's side: whom to let take the foreground -----------

TEST(PipeServerProcessId, IsTheProcessServingThePipe)
{
    // The process id in the name keeps test processes that run side by side from opening each
    // other's pipe.
    const std::wstring name = L"\\\\.\\pipe\\kivo_win32_test_" + std::to_wstring(GetCurrentProcessId());
    const win32::UniqueHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                                      0, 4096, 0, nullptr));
    ASSERT_TRUE(server);
    // The server created the pipe inbound, so the client has to open it for writing. Both ends
    // belong to this process, which is why the expected server is our own process id.
    const win32::UniqueHandle client(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client);

    EXPECT_EQ(win32::pipeServerProcessId(client.get()), GetCurrentProcessId());
}

TEST(PipeServerProcessId, IsZeroForAHandleThatIsNoPipe)
{
    wchar_t directory[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, directory), 0u);
    wchar_t path[MAX_PATH];
    // With 0 as the unique number the function also creates the file, so OPEN_EXISTING below finds
    // it. Closing the handle deletes it again.
    ASSERT_NE(GetTempFileNameW(directory, L"kvo", 0, path), 0u);
    const win32::UniqueHandle file(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file);

    EXPECT_EQ(win32::pipeServerProcessId(file.get()), 0u);
    EXPECT_FALSE(win32::allowPipeServerToTakeForeground(file.get()));
}

// ---- the running instance's side: coming to the front ---------------------

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Handles the window messages that showing and activating windows post.
void processMessages()
{
    MSG message;
    // PeekMessageW returns at once when the queue is empty, where GetMessageW would wait and hang
    // the test.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

class TopLevelWindow
{
public:
    explicit TopLevelWindow(const wchar_t *title)
    {
        // Being static, the class is registered once per process, however many windows the tests
        // create. A second registration under the same name would fail and yield no atom to create
        // a window with.
        static const ATOM windowClass = [] {
            WNDCLASSEXW description{};
            description.cbSize = sizeof description;
            description.lpfnWndProc = windowProcedure;
            description.hInstance = GetModuleHandleW(nullptr);
            description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            description.lpszClassName = L"KivoForegroundTest";
            return RegisterClassExW(&description);
        }();
        m_window = CreateWindowExW(0, MAKEINTATOM(windowClass), title, WS_OVERLAPPEDWINDOW, 100, 80, 480, 320,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~TopLevelWindow()
    {
        if (m_window)
            DestroyWindow(m_window);
    }
    TopLevelWindow(const TopLevelWindow &) = delete;
    TopLevelWindow &operator=(const TopLevelWindow &) = delete;

    HWND get() const { return m_window; }

private:
    HWND m_window = nullptr;
};

bool isAbove(HWND upper, HWND lower)
{
    // GW_HWNDNEXT goes down the stacking order, so the walk from upper meets lower only when lower
    // lies beneath it. Reaching the bottom without meeting it gives false.
    for (HWND next = GetWindow(upper, GW_HWNDNEXT); next != nullptr; next = GetWindow(next, GW_HWNDNEXT)) {
        if (next == lower)
            return true;
    }
    return false;
}

enum class Start { behindAnother, minimised, maximisedThenMinimised };

struct FrontCase
{
    const char *name;
    Start start;
    bool zoomed;           // maximised afterwards
    bool wineIsUnreliable; // Wine does not always do what Windows does here
};

void PrintTo(const FrontCase &row, std::ostream *out)
{
    *out << row.name;
}

class BringToFront : public testing::TestWithParam<FrontCase>
{
protected:
    void SetUp() override
    {
        // With no buffer the call returns the size the value needs, counting its terminating zero,
        // so 0 means that DISPLAY is not set.
        if (underWine() && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
            GTEST_SKIP() << "Wine shows top-level windows on an X display only; run under xvfb-run";
    }
};

TEST_P(BringToFront, RestoresActivatesAndRaisesWithoutMoving)
{
    const FrontCase &row = GetParam();
    if (row.wineIsUnreliable && underWine())
        GTEST_SKIP() << "Wine's desktop restores a window minimised from maximised now maximised, now "
                        "in its normal size, depending on when it handles the minimise; Windows always "
                        "restores it maximised";
    TopLevelWindow display(L"display");
    TopLevelWindow other(L"point of sale");
    ASSERT_NE(display.get(), nullptr);
    ASSERT_NE(other.get(), nullptr);
    ShowWindow(display.get(), SW_SHOWNORMAL);
    ShowWindow(other.get(), SW_SHOWNORMAL);
    processMessages();

    switch (row.start) {
    case Start::behindAnother:
        break;
    case Start::minimised:
        ShowWindow(display.get(), SW_MINIMIZE);
        break;
    case Start::maximisedThenMinimised:
        ShowWindow(display.get(), SW_MAXIMIZE);
        // Lets the window handle the maximise first, so that the minimise starts from a maximised
        // window.
        processMessages();
        ShowWindow(display.get(), SW_MINIMIZE);
        break;
    }
    SetForegroundWindow(other.get());
    processMessages();
    // Without this the test could pass with a bringToFront() that does nothing, because the window
    // would be in front already.
    ASSERT_NE(GetForegroundWindow(), display.get());
    WINDOWPLACEMENT before{};
    // GetWindowPlacement requires the structure's length to be set beforehand.
    before.length = sizeof before;
    ASSERT_TRUE(GetWindowPlacement(display.get(), &before));

    EXPECT_TRUE(win32::bringToFront(display.get()));
    processMessages();

    EXPECT_FALSE(IsIconic(display.get()));
    // A window minimised from maximised must come back maximised, so merely showing it in its
    // normal size would fail the third case.
    EXPECT_EQ(IsZoomed(display.get()) != FALSE, row.zoomed);
    EXPECT_EQ(GetForegroundWindow(), display.get());
    EXPECT_EQ(GetFocus(), display.get());
    EXPECT_TRUE(isAbove(display.get(), other.get()));
    // Neither moved nor resized: the restored position is the one it had.
    WINDOWPLACEMENT after{};
    after.length = sizeof after;
    ASSERT_TRUE(GetWindowPlacement(display.get(), &after));
    EXPECT_TRUE(EqualRect(&after.rcNormalPosition, &before.rcNormalPosition));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, BringToFront,
    testing::Values(FrontCase{"behind_another_window", Start::behindAnother, false, false},
                    FrontCase{"minimised", Start::minimised, false, false},
                    FrontCase{"maximised_then_minimised", Start::maximisedThenMinimised, true, true}),
    [](const testing::TestParamInfo<FrontCase> &info) { return std::string(info.param.name); });

} // namespace

// Ends a running program as Windows' Restart Manager does for an installer
// that must replace its files: asks each top-level window of every process
// of the given executable whether the session may end (WM_QUERYENDSESSION
// with ENDSESSION_CLOSEAPP), then, when all agree, tells each that it ends
// (WM_ENDSESSION). Prints one line per window. Exit code 0 when windows were
// found and all agreed, 1 when there was none, 2 when one refused or did not
// answer. The end-to-end test of the installed display runs it under Wine.
//
//     kivo_end_session.exe kivo-customer-display.exe
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <set>
#include <vector>

namespace {

std::set<DWORD> processesOf(const wchar_t *executable)
{
    std::set<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, executable) == 0)
            ids.insert(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

struct Search
{
    std::set<DWORD> processes;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM data)
{
    auto &search = *reinterpret_cast<Search *>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (search.processes.count(process))
        search.windows.push_back(window);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo_end_session EXECUTABLE-FILE-NAME\n");
        return 2;
    }
    Search search{processesOf(argv[1]), {}};
    if (!search.processes.empty())
        EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    if (search.windows.empty()) {
        std::printf("no window of %ls\n", argv[1]);
        return 1;
    }
    constexpr UINT timeoutMs = 10000;
    bool allAgree = true;
    for (HWND window : search.windows) {
        DWORD_PTR answer = 0;
        const bool answered = SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                                  SMTO_ABORTIFHUNG, timeoutMs, &answer);
        std::printf("window %p: %s\n", static_cast<void *>(window),
                     !answered ? "no answer" : answer ? "may end" : "refuses");
        allAgree = allAgree && answered && answer;
    }
    for (HWND window : search.windows) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_ENDSESSION, allAgree, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, timeoutMs,
                            &ignored);
    }
    return allAgree ? 0 : 2;
}

/*
 * Decides whether the program serving a loopback connection runs as an accepted user. The check
 * takes the owning processes from the TCP table, reads each one's user from its token and, where
 * access to that is denied, asks the service manager which account the process's service is
 * configured with. Each user is then compared with the current one and three system accounts, and
 * the first that does not match ends the check with a refusal. SIDs are copied into byte vectors,
 * so they outlive the buffers Windows filled.
 */
#include "kivo_customerapp/platform/win32/server_owner.h"

#include "kivo_customerapp/platform/win32/error_text.h"
#include "kivo_customerapp/platform/win32/tcp_table.h"
#include "kivo_customerapp/platform/win32/unique_handle.h"

#include <sddl.h>


namespace win32 {

namespace {

// Service manager handles are null when invalid and must be closed with CloseServiceHandle, not
// CloseHandle.
struct ServiceHandleTraits
{
    static SC_HANDLE invalid() { return nullptr; }
    static bool isValid(SC_HANDLE handle) { return handle != nullptr; }
    static void close(SC_HANDLE handle) { CloseServiceHandle(handle); }
};

using UniqueServiceHandle = UniqueWin32Handle<SC_HANDLE, ServiceHandleTraits>;

// Bounds for what Windows hands back: a service list, a service's
// configuration.
constexpr DWORD serviceListLimit = 4 * 1024 * 1024;
constexpr DWORD serviceConfigLimit = 64 * 1024;

std::optional<Sid> tokenUserSid(HANDLE token)
{
    DWORD size = 0;
    // This call is expected to fail: it only reports the size. The SID has a variable length and
    // lies behind the TOKEN_USER structure in the same buffer, so sizeof(TOKEN_USER) would be too
    // small.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0 || size > 64 * 1024)
        return std::nullopt;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return std::nullopt;
    const PSID sid = reinterpret_cast<const TOKEN_USER *>(buffer.data())->User.Sid;
    if (!IsValidSid(sid))
        return std::nullopt;
    const auto *bytes = static_cast<const BYTE *>(sid);
    // The SID points into `buffer`, which ends with this function, so its bytes are copied. The
    // length is 8 bytes plus 4 for each subauthority: 12 for S-1-5-18.
    return Sid(bytes, bytes + GetLengthSid(sid));
}

std::optional<Sid> wellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    Sid sid(SECURITY_MAX_SID_SIZE);
    DWORD size = DWORD(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return std::nullopt;
    // The buffer was made for the longest possible SID; the call has set `size` to the length
    // used.
    sid.resize(size);
    return sid;
}

std::optional<Sid> accountSid(const wchar_t *account)
{
    // SCM's name for the system account; LookupAccountName does not know it.
    if (_wcsicmp(account, L"LocalSystem") == 0)
        return wellKnownSid(WinLocalSystemSid);
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    // Asks for both sizes first. The domain name is not used afterwards, but the second call needs
    // room for it to succeed.
    LookupAccountNameW(nullptr, account, nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0 || sidSize > SECURITY_MAX_SID_SIZE || domainSize > 1024)
        return std::nullopt;
    Sid sid(sidSize);
    std::wstring domain(domainSize, L'\0');
    if (!LookupAccountNameW(nullptr, account, sid.data(), &sidSize, domain.data(), &domainSize, &use))
        return std::nullopt;
    return sid;
}

std::optional<Sid> serviceStartAccount(SC_HANDLE manager, const wchar_t *serviceName)
{
    const UniqueServiceHandle service(OpenServiceW(manager, serviceName, SERVICE_QUERY_CONFIG));
    if (!service)
        return std::nullopt;
    DWORD size = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &size);
    if (size == 0 || size > serviceConfigLimit)
        return std::nullopt;
    std::vector<BYTE> buffer(size);
    auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data());
    // The account name is a pointer into `buffer`, so it has to be turned into a SID before this
    // function returns.
    if (!QueryServiceConfigW(service.get(), config, size, &size) || !config->lpServiceStartName)
        return std::nullopt;
    return accountSid(config->lpServiceStartName);
}

} // namespace

Sid currentUserSid()
{
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return {};
    // An empty SID stands for failure. checkLoopbackServer() then passes null for the current
    // user, and only the system accounts can still match.
    return tokenUserSid(token.get()).value_or(Sid());
}

std::optional<Sid> processUserSid(DWORD processId, DWORD &error)
{
    // The limited right is enough to open the token, and Windows grants it for more processes than
    // PROCESS_QUERY_INFORMATION.
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    UniqueHandle token;
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) {
        // The caller depends on this code: only ERROR_ACCESS_DENIED makes it go on to the service
        // lookup.
        error = GetLastError();
        return std::nullopt;
    }
    std::optional<Sid> sid = tokenUserSid(token.get());
    if (!sid)
        error = GetLastError();
    return sid;
}

std::optional<Sid> serviceAccountSid(DWORD processId)
{
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager)
        return std::nullopt;
    std::vector<BYTE> buffer(64 * 1024);
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0;
        DWORD count = 0;
        const BOOL complete = EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                                    SERVICE_ACTIVE, buffer.data(), DWORD(buffer.size()), &needed,
                                                    &count, &resume, nullptr);
        if (!complete && GetLastError() != ERROR_MORE_DATA)
            return std::nullopt;
        const auto *services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW *>(buffer.data());
        // A call that ends with ERROR_MORE_DATA has still delivered the entries that fitted, so
        // they are searched before `complete` is looked at.
        for (DWORD i = 0; i < count; ++i) {
            // Services sharing a process run under the same account, so the first match settles
            // it.
            if (services[i].ServiceStatusProcess.dwProcessId == processId)
                return serviceStartAccount(manager.get(), services[i].lpServiceName);
        }
        if (complete)
            return std::nullopt;
        // More services than fit: the next call goes on from `resume`,
        // with room for at least one more entry.
        if (count == 0) {
            // No entry came although the buffer had the size asked for: another round would bring
            // nothing new and the loop would never end.
            if (needed <= buffer.size() || needed > serviceListLimit)
                return std::nullopt;
            buffer.assign(needed, 0);
        }
    }
}

bool isTrustedServerSid(PSID server, PSID currentUser)
{
    // EqualSid has no defined result for an invalid SID, so both SIDs are tested before they are
    // compared.
    if (!IsValidSid(server))
        return false;
    if (currentUser && IsValidSid(currentUser) && EqualSid(server, currentUser))
        return true;
    for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinLocalServiceSid, WinNetworkServiceSid}) {
        std::optional<Sid> system = wellKnownSid(type);
        if (system && EqualSid(server, system->data()))
            return true;
    }
    return false;
}

std::wstring sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return L"an unreadable user";
    std::wstring result(text);
    // The system allocated the text, and it must be released with LocalFree once it has been
    // copied.
    LocalFree(text);
    return result;
}

ServerCheck checkLoopbackServer(uint16_t serverPort, uint16_t clientPort)
{
    return checkLoopbackServer(tcpTable(), serverPort, clientPort, tableFromWine());
}

ServerCheck checkLoopbackServer(const std::vector<TcpTableRow> &table, uint16_t serverPort, uint16_t clientPort,
                                bool fromWine)
{
    using Status = LoopbackServerOwners::Status;
    const LoopbackServerOwners owners = loopbackServerOwners(table, serverPort, clientPort);
    const bool unchecked = owners.status == Status::notReported
        || (fromWine && (owners.status == Status::serverUnnamed || owners.status == Status::ownEndMissing));
    // Refusals that follow from the table alone come first, before any process is opened. A socket
    // missing from the table is refused under Wine too; only missing owners are excused there.
    switch (owners.status) {
    case Status::listed:
    case Status::notReported:
        break;
    case Status::serverUnnamed:
    case Status::ownEndMissing:
        if (fromWine)
            break;
        return {false, owners.status == Status::serverUnnamed
                           ? L"the system reports no owner for its socket, though it does for ours, "
                             L"so its user is unknown"
                           : L"the system reports no owner for its socket, and our own end of the connection is "
                             L"not in the TCP table to tell whether it reports owners at all, so its user is unknown"};
    case Status::notInTable:
        return {false, L"its socket is not in the system's TCP table, so its user is unknown"};
    }
    Sid self = currentUserSid();
    // The list holds only processes the table names. Under Wine it may be empty, and then the loop
    // does nothing and the connection is accepted with a reason; if it holds 812 beside an unnamed
    // socket, 812 must still pass.
    for (const DWORD process : owners.processes) {
        DWORD error = 0;
        std::optional<Sid> user = processUserSid(process, error);
        // Other errors, such as a process that has ended meanwhile, lead straight to the refusal.
        // If the service lookup finds nothing either, `error` still holds the access error for the
        // message.
        if (!user && error == ERROR_ACCESS_DENIED)
            user = serviceAccountSid(process);
        if (!user) {
            return {false, L"the user of its process " + std::to_wstring(process)
                               + L" cannot be read: " + errorText(error)};
        }
        if (!isTrustedServerSid(user->data(), self.empty() ? nullptr : self.data()))
            return {false, L"it runs as another user (" + sidText(user->data()) + L")"};
    }
    if (unchecked && owners.status == Status::notReported)
        return {true, L"the system reports no owner for the sockets of the connection, not even for ours, "
                      L"so the user of the server could not be checked"};
    if (unchecked)
        return {true, L"Wine reports no owner for its socket (as for any program outside Wine), "
                      L"so the user of the server could not be checked"};
    return {true, {}};
}

} // namespace win32

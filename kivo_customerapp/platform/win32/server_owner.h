#pragma once

// Whether the server at the other end of the link's loopback connection runs
// as a user the display trusts: the current user or the system.

// Winsock before <windows.h>, so that files including both may follow it.
#include <winsock2.h>
#include <windows.h>

#include "kivo_customerapp/platform/win32/tcp_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

// A security identifier held as its bytes; PSID is a pointer into them.
using Sid = std::vector<BYTE>;

// The user of the current process.
Sid currentUserSid();

// The user a process runs as, from its token. Reading another user's token
// takes rights a normal user does not have; then no value, with `error` set.
std::optional<Sid> processUserSid(DWORD processId, DWORD &error);

// The account of the Windows service running in the process, for a process
// whose token cannot be read: services run as LocalSystem, LocalService,
// NetworkService or a configured account. No value when the process runs no
// service or its account cannot be told.
std::optional<Sid> serviceAccountSid(DWORD processId);

// Whether a server running as `server` may show things to the customer: it
// runs as `currentUser`, or as LocalSystem, LocalService or NetworkService.
bool isTrustedServerSid(PSID server, PSID currentUser);

// "S-1-5-21-...", for log lines.
std::wstring sidText(PSID sid);

struct ServerCheck
{
    bool trusted = false;
    // Why the server was refused; for a server accepted without its user
    // being checked, why that could not be done. Empty otherwise.
    std::wstring reason;
};

// The whole check for a connection from 127.0.0.1:`clientPort` to
// 127.0.0.1:`serverPort`: finds the server's processes in the TCP table and
// accepts the connection only when each runs as a trusted user. Where the
// system names no owner for any socket of the connection, not even for our
// own end, or where it is Wine, which names no owner for the sockets of a
// host program, there is no user to check: the server is accepted, and
// `reason` says so. On Windows every real socket has an owner: a server
// socket without one is refused.
ServerCheck checkLoopbackServer(uint16_t serverPort, uint16_t clientPort);

// The same over a table read already; `fromWine`: the table comes from Wine
// (tableFromWine()), where a socket without an owner is no sign of anything.
ServerCheck checkLoopbackServer(const std::vector<TcpTableRow> &table, uint16_t serverPort, uint16_t clientPort,
                                bool fromWine);

} // namespace win32

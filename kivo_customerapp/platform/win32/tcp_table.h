#pragma once

// The system's TCP table with the process owning each socket.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h> // MIB_TCP_STATE_*

#include <cstdint>
#include <vector>

namespace win32 {

// One socket of the table, IPv4 or IPv6, as far as the link needs it.
struct TcpTableRow
{
    enum class Address { loopback, wildcard, other }; // 127.0.0.1 (or ::ffff:127.0.0.1), 0.0.0.0 or ::

    Address localAddress = Address::other;
    uint16_t localPort = 0;
    Address remoteAddress = Address::other;
    uint16_t remotePort = 0;
    DWORD state = 0; // MIB_TCP_STATE_LISTEN, MIB_TCP_STATE_ESTAB, ...
    DWORD processId = 0;

    bool operator==(const TcpTableRow &) const = default;
};

// The IPv4 and IPv6 tables; empty when Windows cannot give them.
std::vector<TcpTableRow> tcpTable();

// The processes owning the sockets that serve our loopback connection from
// `clientPort` to 127.0.0.1:`serverPort`: the owner of the server's end of
// that very connection while it is established, else the owners of every
// listening socket that takes connections to 127.0.0.1:`serverPort`. Empty
// when the table holds neither.
std::vector<DWORD> loopbackServerProcesses(const std::vector<TcpTableRow> &rows, uint16_t serverPort,
                                           uint16_t clientPort);

} // namespace win32

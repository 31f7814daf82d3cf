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

// Who serves our loopback connection, as far as the table tells it. Windows
// names the owning process of every established or listening socket, so a
// server's socket listed with process 0 is suspect, unless the system names
// no owners at all: then our own end of the connection, certainly ours, is
// listed with 0 too (as under Wine).
struct LoopbackServerOwners
{
    enum class Status {
        listed,        // every socket of the server names its process
        notReported,   // the system names no owners, not even of our own end
        notInTable,    // no socket of the table serves the connection
        serverUnnamed, // our own end names its process, a socket of the server does not
        ownEndMissing, // a socket of the server names no process, and our own end,
                       // which would tell whether the system names any, is not listed
    };

    Status status = Status::notInTable;
    // The processes named for the server's sockets, never 0: all of them
    // when the status is listed, else those beside the unnamed ones.
    std::vector<DWORD> processes;

    bool operator==(const LoopbackServerOwners &) const = default;
};

LoopbackServerOwners loopbackServerOwners(const std::vector<TcpTableRow> &rows, uint16_t serverPort,
                                          uint16_t clientPort);

// Whether this process runs under Wine, whose TCP table names the owning
// process only for some sockets of its own programs: none for a server of
// the host system, nor for a connection its server has not accepted yet.
bool tableFromWine();

} // namespace win32

/*
 * Reads the system's IPv4 and IPv6 TCP tables into one list of simplified rows and tells from such
 * rows which processes serve a given loopback connection. Addresses are reduced to loopback,
 * wildcard or other while the rows are built, as the matching needs no more. The lookups work only
 * on the rows passed in, so they can run on a made-up table. The client's own end is searched only
 * when a socket of the server has process 0.
 */
#include "kivo_customerapp/platform/win32/tcp_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace win32 {

namespace {

// The table may grow between asking for its size and reading it; a few
// tries, and never more than this much memory.
constexpr int tableTries = 4;
constexpr DWORD tableLimit = 16 * 1024 * 1024;

std::vector<BYTE> readTable(ULONG family)
{
    std::vector<BYTE> buffer;
    DWORD size = 0;
    // The first round has no buffer and only learns the size, which leaves three rounds for
    // reading. If the table has grown in between, the call updates `size` and the next round uses
    // a larger buffer.
    for (int attempt = 0; attempt < tableTries; ++attempt) {
        const DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                                 TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == NO_ERROR && !buffer.empty())
            return buffer;
        if ((result != ERROR_INSUFFICIENT_BUFFER && result != NO_ERROR) || size == 0 || size > tableLimit)
            return {};
        buffer.assign(size, 0);
    }
    return {};
}

uint16_t port(DWORD networkOrder)
{
    // Only the low 16 bits hold the port, in network byte order; the upper ones may hold anything,
    // and the cast drops them. Port 80 arrives as 0x5000 on a little-endian machine.
    return ntohs(static_cast<u_short>(networkOrder));
}

TcpTableRow::Address address4(DWORD networkOrder)
{
    if (networkOrder == htonl(INADDR_LOOPBACK))
        return TcpTableRow::Address::loopback;
    if (networkOrder == htonl(INADDR_ANY))
        return TcpTableRow::Address::wildcard;
    return TcpTableRow::Address::other;
}

TcpTableRow::Address address6(const UCHAR (&bytes)[16])
{
    static constexpr UCHAR any[16] = {};
    static constexpr UCHAR mappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    static constexpr UCHAR mappedAny[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    if (std::memcmp(bytes, mappedLoopback, 16) == 0)
        return TcpTableRow::Address::loopback;
    if (std::memcmp(bytes, any, 16) == 0 || std::memcmp(bytes, mappedAny, 16) == 0)
        return TcpTableRow::Address::wildcard;
    return TcpTableRow::Address::other;
}

} // namespace

std::vector<TcpTableRow> tcpTable()
{
    std::vector<TcpTableRow> rows;
    const std::vector<BYTE> table4 = readTable(AF_INET);
    if (table4.size() >= sizeof(MIB_TCPTABLE_OWNER_PID)) {
        const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(table4.data());
        // The number of whole rows the buffer can hold, which caps the count the table states.
        // With 4 bytes before the rows and 24 per row, 100 bytes hold 4.
        const size_t fit = (table4.size() - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID);
        for (size_t i = 0; i < std::min<size_t>(table->dwNumEntries, fit); ++i) {
            const MIB_TCPROW_OWNER_PID &row = table->table[i];
            rows.push_back({address4(row.dwLocalAddr), port(row.dwLocalPort), address4(row.dwRemoteAddr),
                            port(row.dwRemotePort), row.dwState, row.dwOwningPid});
        }
    }
    // The tables are read independently: if one cannot be had, the rows of the other are still
    // returned.
    const std::vector<BYTE> table6 = readTable(AF_INET6);
    if (table6.size() >= sizeof(MIB_TCP6TABLE_OWNER_PID)) {
        const auto *table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID *>(table6.data());
        const size_t fit =
            (table6.size() - offsetof(MIB_TCP6TABLE_OWNER_PID, table)) / sizeof(MIB_TCP6ROW_OWNER_PID);
        for (size_t i = 0; i < std::min<size_t>(table->dwNumEntries, fit); ++i) {
            const MIB_TCP6ROW_OWNER_PID &row = table->table[i];
            rows.push_back({address6(row.ucLocalAddr), port(row.dwLocalPort), address6(row.ucRemoteAddr),
                            port(row.dwRemotePort), row.dwState, row.dwOwningPid});
        }
    }
    return rows;
}

std::vector<DWORD> loopbackServerProcesses(const std::vector<TcpTableRow> &rows, uint16_t serverPort,
                                           uint16_t clientPort)
{
    using Address = TcpTableRow::Address;
    // Each loopback connection is listed twice, once from either end. With server port 8080 and
    // client port 50000, the server's row has local port 8080 and remote port 50000; the client's
    // has them swapped and does not match.
    for (const TcpTableRow &row : rows) {
        if (row.state == MIB_TCP_STATE_ESTAB && row.localAddress == Address::loopback && row.localPort == serverPort
            && row.remoteAddress == Address::loopback && row.remotePort == clientPort)
            return {row.processId};
    }
    std::vector<DWORD> processes;
    for (const TcpTableRow &row : rows) {
        if (row.state == MIB_TCP_STATE_LISTEN && row.localAddress != Address::other && row.localPort == serverPort
            && std::find(processes.begin(), processes.end(), row.processId) == processes.end())
            processes.push_back(row.processId);
    }
    return processes;
}

LoopbackServerOwners loopbackServerOwners(const std::vector<TcpTableRow> &rows, uint16_t serverPort,
                                          uint16_t clientPort)
{
    using Address = TcpTableRow::Address;
    using Status = LoopbackServerOwners::Status;
    const std::vector<DWORD> processes = loopbackServerProcesses(rows, serverPort, clientPort);
    if (processes.empty())
        return {Status::notInTable, {}};
    std::vector<DWORD> named;
    std::copy_if(processes.begin(), processes.end(), std::back_inserter(named),
                 [](DWORD process) { return process != 0; });
    // Equal sizes mean that no process was 0, so the client's own end need not be consulted.
    if (named.size() == processes.size())
        return {Status::listed, named};

    // Only an established end counts: Windows lists closed ones without
    // their process, which says nothing about the system.
    bool ownEndListed = false;
    bool ownEndNamed = false;
    for (const TcpTableRow &row : rows) {
        // The same test as for the server's end, with the ports exchanged.
        if (row.state == MIB_TCP_STATE_ESTAB && row.localAddress == Address::loopback && row.localPort == clientPort
            && row.remoteAddress == Address::loopback && row.remotePort == serverPort) {
            ownEndListed = true;
            ownEndNamed = ownEndNamed || row.processId != 0;
        }
    }
    // This must be asked before `ownEndNamed`, which is false for a missing row too and would pass
    // for a system that names no owners.
    if (!ownEndListed)
        return {Status::ownEndMissing, named};
    if (ownEndNamed)
        return {Status::serverUnnamed, named};
    // Any process the table does name is still checked.
    return {Status::notReported, named};
}

bool tableFromWine()
{
    // Wine's ntdll exports its version; Windows' has no such function.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // ntdll.dll is loaded in every process, and GetModuleHandleW takes no reference, so there is
    // nothing to release.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace win32

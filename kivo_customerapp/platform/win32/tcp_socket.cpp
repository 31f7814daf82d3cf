// TCP_INFO_v0 and SIO_TCP_INFO came with Windows 10 1703; Qt 6 needs 1809.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003 // NTDDI_WIN10_RS2
#endif

#include "kivo_customerapp/platform/win32/tcp_socket.h"

#include <mstcpip.h>

namespace win32 {

UniqueSocket duplicateSocket(SOCKET socket)
{
    WSAPROTOCOL_INFOW info{};
    if (WSADuplicateSocketW(socket, GetCurrentProcessId(), &info) != 0)
        return {};
    return UniqueSocket(WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                   WSA_FLAG_OVERLAPPED));
}

std::optional<bool> endedByReset(SOCKET socket)
{
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD size = 0;
    if (WSAIoctl(socket, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &size, nullptr, nullptr) == 0)
        return info.State == TCPSTATE_CLOSED;
    // A connection already torn down by a reset may answer with the reset.
    const int error = WSAGetLastError();
    if (error == WSAECONNRESET || error == WSAECONNABORTED)
        return true;
    return std::nullopt;
}

} // namespace win32

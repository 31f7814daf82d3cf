// TCP_INFO_v0 and SIO_TCP_INFO came with Windows 10 1703; Qt 6 needs 1809.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003 // NTDDI_WIN10_RS2
#endif

#include "kivo_customerapp/platform/win32/tcp_socket.h"

#include <mstcpip.h>

namespace win32 {

UniqueSocket startLoopbackConnect(uint16_t port, bool &connectedAtOnce)
{
    UniqueSocket socket(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    u_long nonBlocking = 1;
    if (!socket || ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0)
        return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    connectedAtOnce = result == 0;
    if (result != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        return {};
    return socket;
}

int connectError(SOCKET socket)
{
    int error = 0;
    int size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0)
        return WSAGetLastError();
    return error;
}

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

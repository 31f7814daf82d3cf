// TCP_INFO_v0 and SIO_TCP_INFO came with Windows 10 1703; Qt 6 needs 1809.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003 // NTDDI_WIN10_RS2
#endif

#include "kivo_customerapp/platform/win32/tcp_socket.h"

#include <mstcpip.h>

namespace win32 {

int controlSocket(SOCKET socket, DWORD code, const void *input, DWORD inputSize)
{
    DWORD returned = 0;
    // Without an overlapped structure the call finishes before it returns, so `input` may be a
    // local of the caller. The cast is needed because WSAIoctl declares its input pointer
    // non-const.
    if (WSAIoctl(socket, code, const_cast<void *>(input), inputSize, nullptr, 0, &returned, nullptr, nullptr) != 0)
        return WSAGetLastError();
    return 0;
}

UniqueSocket startLoopbackConnect(uint16_t port, bool &connectedAtOnce, const SocketControl &control)
{
    UniqueSocket socket(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    // This has to be set before connect(), which would otherwise block until the attempt is
    // decided.
    u_long nonBlocking = 1;
    if (!socket || ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0)
        return {};
    // The first reset then decides the attempt. Only a speed-up: its failure
    // is no reason to stop.
    const TCP_INITIAL_RTO_PARAMETERS noSynRetransmissions{TCP_INITIAL_RTO_UNSPECIFIED_RTT,
                                                          TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
    control(socket.get(), SIO_TCP_INITIAL_RTO, &noSynRetransmissions, sizeof noSynRetransmissions);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    connectedAtOnce = result == 0;
    // WSAEWOULDBLOCK is the normal answer of a non-blocking connect: the attempt is under way.
    if (result != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        return {};
    return socket;
}

bool connectDecided(SOCKET socket, long waitMs)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    // The part below a second goes into microseconds: 1500 ms becomes 1 s and 500000 µs.
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    // Winsock reports a failed connect in the exception set, not the writable one, so both are
    // watched. A timeout gives 0 and an error -1; both count as undecided.
    return select(0, nullptr, &writable, &failed, &wait) > 0;
}

bool hasNews(SOCKET socket)
{
    // A reset or a close makes the socket readable too: recv() then tells.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval noWait{0, 0};
    return select(0, &readable, nullptr, nullptr, &noWait) > 0;
}

int connectError(SOCKET socket)
{
    int error = 0;
    int size = sizeof error;
    // While the attempt is still pending this reads 0 as well, so asking before connectDecided()
    // returns true would look like success.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0)
        return WSAGetLastError();
    return error;
}

UniqueSocket duplicateSocket(SOCKET socket)
{
    WSAPROTOCOL_INFOW info{};
    // The description is made for one target process, here our own, and WSASocketW turns it into a
    // second descriptor.
    if (WSADuplicateSocketW(socket, GetCurrentProcessId(), &info) != 0)
        return {};
    return UniqueSocket(WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                   WSA_FLAG_OVERLAPPED));
}

std::optional<bool> endedByReset(SOCKET socket)
{
    // Version 0 selects the layout of TCP_INFO_v0; the two must change together.
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD size = 0;
    // After the peer's orderly close the state is TCPSTATE_CLOSE_WAIT, so the answer is false, as
    // it is for a connection still established.
    if (WSAIoctl(socket, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &size, nullptr, nullptr) == 0)
        return info.State == TCPSTATE_CLOSED;
    // A connection already torn down by a reset may answer with the reset.
    const int error = WSAGetLastError();
    if (error == WSAECONNRESET || error == WSAECONNABORTED)
        return true;
    return std::nullopt;
}

} // namespace win32

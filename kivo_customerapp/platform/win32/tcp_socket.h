#pragma once

// Asking Windows about a TCP connection whose socket Qt's socket layer owns.

#include <winsock2.h>

#include "kivo_customerapp/platform/win32/unique_handle.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace win32 {

struct SocketTraits
{
    static SOCKET invalid() { return INVALID_SOCKET; }
    static bool isValid(SOCKET socket) { return socket != INVALID_SOCKET; }
    static void close(SOCKET socket) { closesocket(socket); }
};

using UniqueSocket = UniqueWin32Handle<SOCKET, SocketTraits>;

// Hands a socket an I/O control request that only takes input (WSAIoctl):
// 0, or the Winsock error. Tests stand in for it to see what is asked.
using SocketControl = std::function<int(SOCKET socket, DWORD code, const void *input, DWORD inputSize)>;

// The real one.
int controlSocket(SOCKET socket, DWORD code, const void *input, DWORD inputSize);

// A TCP socket connecting to 127.0.0.1:`port` without blocking; invalid when
// the attempt cannot even start. `connectedAtOnce` tells whether it is
// connected already; else it reports FD_CONNECT once the attempt is decided.
//
// Before connecting, the socket is told (SIO_TCP_INITIAL_RTO through
// `control`) not to retransmit its SYN: Windows otherwise answers a refused
// connect to a local port only after about 2 s of retries, which the
// display's retries would add to. Where the system does not know the request
// (older Windows, Wine) the attempt goes on without it.
UniqueSocket startLoopbackConnect(uint16_t port, bool &connectedAtOnce,
                                  const SocketControl &control = controlSocket);

// Whether the attempt of a connecting socket is decided within `waitMs`
// (0: without waiting): writable when it stands, an exception when it failed.
bool connectDecided(SOCKET socket, long waitMs = 0);

// Whether a connected socket has something to report without waiting: data,
// the peer's close or an error such as a reset. Asks with select(), which
// leaves the socket's event registration (WSAAsyncSelect) as it is.
bool hasNews(SOCKET socket);

// Once the connecting socket has reported: 0 when it is connected, else the
// Winsock error code (WSAECONNREFUSED, ...).
int connectError(SOCKET socket);

// A second handle to the same socket in this process: the socket stays open
// until both handles are closed, so its state can still be asked for after
// the owner of the first has closed it. Invalid on failure.
UniqueSocket duplicateSocket(SOCKET socket);

// Whether the connection ended by a reset (or another abort) rather than by
// the peer's orderly close, which leaves it waiting for our own close. No
// value while Windows cannot tell.
std::optional<bool> endedByReset(SOCKET socket);

} // namespace win32

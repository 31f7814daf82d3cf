#pragma once

// Asking Windows about a TCP connection whose socket Qt's socket layer owns.

#include <winsock2.h>

#include "kivo_customerapp/platform/win32/unique_handle.h"

#include <cstdint>
#include <optional>

namespace win32 {

struct SocketTraits
{
    static SOCKET invalid() { return INVALID_SOCKET; }
    static bool isValid(SOCKET socket) { return socket != INVALID_SOCKET; }
    static void close(SOCKET socket) { closesocket(socket); }
};

using UniqueSocket = UniqueWin32Handle<SOCKET, SocketTraits>;

// A TCP socket connecting to 127.0.0.1:`port` without blocking; invalid when
// the attempt cannot even start. `connectedAtOnce` tells whether it is
// connected already; else it reports FD_CONNECT once the attempt is decided.
UniqueSocket startLoopbackConnect(uint16_t port, bool &connectedAtOnce);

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

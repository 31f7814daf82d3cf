#pragma once

#include <QtGlobal>

// The system's calls behind LoopbackConnectAttempt, one implementation per
// platform.
namespace loopback_socket {

// A TCP socket connecting to 127.0.0.1:`port` without blocking, or -1 when
// the attempt cannot even start. `connectedAtOnce` tells whether it is
// connected already.
qintptr startConnect(quint16 port, bool &connectedAtOnce);

// Whether the attempt of a connecting socket is decided, either way; asks
// the system without waiting.
bool isDecided(qintptr socket);

// Once the connecting socket reports that it can write: 0 when it is
// connected, else the system's error code.
int connectError(qintptr socket);

// Whether a connected socket has something to report without waiting: data,
// the peer's close or an error such as a reset.
bool hasNews(qintptr socket);

void close(qintptr socket);

} // namespace loopback_socket

/*
 * Maps the loopback socket calls onto Winsock, converting between qintptr and SOCKET;
 * startConnect() releases the new socket from its owner, so the caller must end it with close().
 */
#include "kivo_customerapp/platform/loopback_socket.h"

#include "kivo_customerapp/platform/win32/tcp_socket.h"

namespace loopback_socket {

qintptr startConnect(quint16 port, bool &connectedAtOnce)
{
    return qintptr(win32::startLoopbackConnect(port, connectedAtOnce).release());
}

bool isDecided(qintptr socket)
{
    return win32::connectDecided(SOCKET(socket));
}

int connectError(qintptr socket)
{
    return win32::connectError(SOCKET(socket));
}

bool hasNews(qintptr socket)
{
    return win32::hasNews(SOCKET(socket));
}

void close(qintptr socket)
{
    closesocket(SOCKET(socket));
}

} // namespace loopback_socket

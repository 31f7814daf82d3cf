/*
 * Drives one non-blocking connect to loopback: startConnect() gives a descriptor, isDecided()
 * polls it, and connectError() reads the result once it can write. The caller owns the descriptor
 * from then on.
 */
#include "kivo_customerapp/platform/loopback_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback_socket {

qintptr startConnect(quint16 port, bool &connectedAtOnce)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    connectedAtOnce = result == 0;
    // Interrupted, the attempt goes on in the background all the same.
    if (result != 0 && errno != EINPROGRESS && errno != EINTR) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isDecided(qintptr socket)
{
    // A zero timeout makes poll() return immediately; a refused attempt counts too, since errors
    // are reported whatever events were asked for.
    pollfd entry{int(socket), POLLOUT, 0};
    return ::poll(&entry, 1, 0) > 0;
}

int connectError(qintptr socket)
{
    // Reading SO_ERROR also clears it, so a second call would not see the same error.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

bool hasNews(qintptr socket)
{
    pollfd entry{int(socket), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

void close(qintptr socket)
{
    ::close(int(socket));
}

} // namespace loopback_socket

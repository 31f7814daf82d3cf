#include "kivo_customerapp/platform/connection_end_probe.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

ConnectionEndProbe::ConnectionEndProbe(qintptr socketDescriptor)
    : m_descriptor(socketDescriptor < 0 ? -1 : ::fcntl(int(socketDescriptor), F_DUPFD_CLOEXEC, 0))
{
}

ConnectionEndProbe::~ConnectionEndProbe()
{
    if (m_descriptor >= 0)
        ::close(int(m_descriptor));
}

bool ConnectionEndProbe::wasReset() const
{
    if (m_descriptor < 0)
        return false;
    // The peer's close leaves our side waiting for our own (CLOSE_WAIT); a
    // reset takes it straight to CLOSE. The error code itself is gone by now:
    // Qt's read has consumed it.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(int(m_descriptor), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE;
}

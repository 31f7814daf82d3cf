/*
 * Keeps the duplicated socket as a bare integer; the destructor wraps it in an owner again to
 * close it.
 */
#include "kivo_customerapp/platform/connection_end_probe.h"

#include "kivo_customerapp/platform/win32/tcp_socket.h"

ConnectionEndProbe::ConnectionEndProbe(qintptr socketDescriptor)
    : m_descriptor(qintptr(win32::duplicateSocket(SOCKET(socketDescriptor)).release()))
{
}

ConnectionEndProbe::~ConnectionEndProbe()
{
    const win32::UniqueSocket owner{SOCKET(m_descriptor)};
}

bool ConnectionEndProbe::wasReset() const
{
    if (SOCKET(m_descriptor) == INVALID_SOCKET)
        return false;
    // No answer from the system counts as no reset.
    return win32::endedByReset(SOCKET(m_descriptor)).value_or(false);
}

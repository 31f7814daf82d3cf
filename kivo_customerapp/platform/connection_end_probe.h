#pragma once

#include <QtGlobal>

// Tells a reset of a TCP connection from the peer's orderly close. Qt reports
// both alike (RemoteHostClosedError, then disconnected()), and it closes its
// descriptor before either report, so the probe keeps a reference of its own
// to the socket and asks the system for the connection's state afterwards.
//
// While a probe lives the socket stays open in the system even after Qt has
// closed it; drop the probe as soon as the connection is done with.
class ConnectionEndProbe
{
public:
    // `socketDescriptor`: the native descriptor of a connected TCP socket.
    // A descriptor that cannot be taken gives a probe that never sees a reset.
    explicit ConnectionEndProbe(qintptr socketDescriptor);
    ~ConnectionEndProbe();

    // After the socket layer reported the end: whether the connection was
    // reset (or aborted otherwise) rather than closed in order by the peer.
    bool wasReset() const;

private:
    Q_DISABLE_COPY_MOVE(ConnectionEndProbe)

    qintptr m_descriptor; // our own reference to the socket, or -1
};

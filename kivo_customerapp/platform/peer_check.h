#pragma once

#include <QString>

// Whether the server at the other end of a loopback connection may show
// things to the customer. Any local program can take the port first, so only
// a server run by the current user or by the system (root; on Windows
// LocalSystem, LocalService or NetworkService) is accepted.
struct PeerCheck
{
    bool trusted = false;
    // Why the server was refused, for the log line. For a trusted server, why
    // its user could not be checked (Windows: the system reports no socket
    // owners, as under Wine); empty when it was checked.
    QString reason;
};

// The connection runs from 127.0.0.1:`clientPort` to 127.0.0.1:`serverPort`.
// Reads the system's TCP table and the owner of the server's socket or
// process; quick and local, it never waits on the network.
PeerCheck checkLoopbackServer(quint16 serverPort, quint16 clientPort);

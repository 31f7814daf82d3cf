#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>

// One socket of the system's TCP table, as Linux lists it in /proc/net/tcp
// and /proc/net/tcp6.
struct TcpTableEntry
{
    QHostAddress localAddress;
    quint16 localPort = 0;
    QHostAddress remoteAddress;
    quint16 remotePort = 0;
    int state = 0; // the kernel's TCP state (tcpEstablished, tcpListen, ...)
    uint uid = 0;  // the user owning the socket

    static constexpr int tcpEstablished = 0x01;
    static constexpr int tcpListen = 0x0A;

    bool operator==(const TcpTableEntry &) const = default;
};

// The entries of the text of /proc/net/tcp or /proc/net/tcp6. The heading and
// lines that are not entries (cut off, malformed) are skipped.
QList<TcpTableEntry> parseProcNetTcp(QByteArrayView text);

// The users owning the sockets that serve our loopback connection from
// `clientPort` to 127.0.0.1:`serverPort`: the owner of the server's end of
// that very connection while it is established, else the owners of every
// listening socket that takes connections to 127.0.0.1:`serverPort`. Empty
// when the table holds neither.
//
// The server's end counts only while established: once its process has
// closed it, the kernel may list it with owner 0 (root), which proves nothing.
QList<uint> loopbackServerOwners(const QList<TcpTableEntry> &entries, quint16 serverPort, quint16 clientPort);

#include "kivo_customerapp/platform/peer_check.h"

#include "kivo_customerapp/platform/proc_net_tcp.h"

#include <QFile>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// About 28,000 sockets. The kernel lists listening sockets first, so a
// table cut here still holds the server's; and a cut costs a refusal at
// worst, never a wrong acceptance.
constexpr qint64 tableLimit = 4 * 1024 * 1024;

QByteArray readTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {}; // tcp6 is missing when IPv6 is off
    // /proc files report no size; read them in pieces up to the limit.
    QByteArray text;
    while (text.size() < tableLimit) {
        const QByteArray piece = file.read(std::min<qint64>(64 * 1024, tableLimit - text.size()));
        if (piece.isEmpty())
            break;
        text += piece;
    }
    return text;
}

} // namespace

PeerCheck checkLoopbackServer(quint16 serverPort, quint16 clientPort)
{
    QList<TcpTableEntry> entries = parseProcNetTcp(readTable(u"/proc/net/tcp"_s));
    entries += parseProcNetTcp(readTable(u"/proc/net/tcp6"_s));
    const QList<uint> owners = loopbackServerOwners(entries, serverPort, clientPort);
    if (owners.isEmpty())
        return {false, u"its socket is not in the system's TCP table, so its user is unknown"_s};
    const uint self = ::geteuid();
    for (const uint owner : owners) {
        if (owner != 0 && owner != self)
            return {false, u"it runs as another user (uid %1)"_s.arg(owner)};
    }
    return {true, {}};
}

/*
 * Runs the win32 check and turns its result into a PeerCheck with a QString reason.
 */
#include "kivo_customerapp/platform/peer_check.h"

#include "kivo_customerapp/platform/win32/server_owner.h"

PeerCheck checkLoopbackServer(quint16 serverPort, quint16 clientPort)
{
    const win32::ServerCheck check = win32::checkLoopbackServer(serverPort, clientPort);
    return {check.trusted, QString::fromStdWString(check.reason)};
}

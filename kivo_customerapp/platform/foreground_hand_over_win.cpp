#include "kivo_customerapp/platform/foreground_hand_over.h"

#include "kivo_customerapp/platform/win32/foreground.h"

#include <QLocalSocket>

void allowRunningInstanceToTakeForeground(const QLocalSocket &connection)
{
    // On Windows a connected local socket's descriptor is its pipe handle;
    // the process at the other end is the running instance.
    win32::allowPipeServerToTakeForeground(reinterpret_cast<HANDLE>(connection.socketDescriptor()));
}

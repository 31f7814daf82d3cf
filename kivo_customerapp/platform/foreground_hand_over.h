#pragma once

#include <QtGlobal>

class QLocalSocket;

// Called by a later start once it has reached the running instance and before
// it hands its arguments over: lets the running instance take the foreground.
// Windows gives the foreground only to the program the user last worked
// with, which is the later start, not the instance that is to come forward.
// Other window systems have no such rule.
#ifdef Q_OS_WIN
void allowRunningInstanceToTakeForeground(const QLocalSocket &connection);
#else
inline void allowRunningInstanceToTakeForeground(const QLocalSocket &) {}
#endif

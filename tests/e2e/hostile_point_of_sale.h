#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QTcpSocket;

// What a broken or hostile point of sale does to the display, shared by the
// end-to-end tests of the Linux and the Windows build: the same bytes and the
// same crashes for both.
namespace hostile_point_of_sale {

// Bytes a point of sale writes on a live connection. After any of them the
// display must still read the next message and show it.
struct Input
{
    const char *name;
    QByteArray bytes;
};
QList<Input> inputs();

// How a crashing point of sale ends the connection in one round of a
// restart loop: the rounds go through all three in turn.
enum class Crash {
    resetAtOnce,     // before it wrote anything
    resetMidMessage, // half a message, then the reset
    closeMidMessage, // half a message, then the orderly close
};
Crash crashOfRound(int round);
const char *crashName(Crash crash);

// Ends `link` as the crash would, `message` being what it was writing.
// The socket is left unconnected; the caller deletes it.
void crash(QTcpSocket &link, Crash crash, const QByteArray &message);

} // namespace hostile_point_of_sale

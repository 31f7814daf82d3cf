#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

class DisplayProcess;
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
// The rows of a test over inputs(): columns "bytes" and "index" (the row's
// number, which makes each row's payment code its own).
void addInputRows();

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

// A point of sale that writes baskets (of 1 to 50 lines) on `link` as fast
// as the display reads them, while the event loop runs, for as long as the
// flood lives.
class BasketFlood
{
public:
    explicit BasketFlood(QTcpSocket *link);
    int written() const { return m_written; }

private:
    QTcpSocket *m_link;
    QTimer m_timer;
    int m_written = 0;
};

// Five later starts of `display` during a flood on `link`: each must end with
// exit code 0, and its arguments must reach the running display, which logs
// them; `timeoutMs` for each. Fails the current test otherwise.
void checkHandOversDuringAFlood(DisplayProcess &display, QTcpSocket *link, int timeoutMs);

} // namespace hostile_point_of_sale

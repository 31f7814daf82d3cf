#pragma once

// What the benchmarks of the whole program share: the display or the floor
// run under Xvfb with their painted frames stamped as Qt flushes them, the
// CPU time of a process read from the scheduler, the messages both get, a
// message timed to the first flush and to the pixels on the X server, and
// the sample files bench_table reads.

#include "tests/e2e/x_display.h"

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QRect>
#include <QString>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QTcpSocket;
// libxcb's connection; its header stays with the code that talks to X.
struct xcb_connection_t;

namespace bench {

constexpr int longWaitMs = 30000;

// One row of bench_table.
struct Series
{
    QString name;
    QString unit;
    QList<double> samples;
    // The floor doing the same thing; empty where it has nothing alike.
    QList<double> floor;
    // Another series whose median this one is also set against.
    QString per;
};

// Ends the run with one line.
struct Failure
{
    QString message;
};

// Where the programs' logs go, when set.
std::unique_ptr<QTextStream> &logFile();

// The one clock of a run; frames and writes are stamped in its ns.
QElapsedTimer &stopwatch();

// Runs the event loop until `done` holds (checked on every log line and every
// few milliseconds), the program ends or the time is up.
bool waitUntil(DisplayProcess &program, const std::function<bool()> &done, int timeoutMs);

void spinFor(int ms);

// The display or the floor, with its painted frames stamped as they are
// reported: Qt's widget repaint manager logs each flush to the window.
class WatchedProgram
{
public:
    WatchedProgram(QString name, const QString &executable, const QString &displayName);
    // Stopped while its frames are still there: the last log lines arrive as it ends.
    ~WatchedProgram();
    WatchedProgram(const WatchedProgram &) = delete;
    WatchedProgram &operator=(const WatchedProgram &) = delete;

    // The first frame painted after `since`, in ns of stopwatch().
    std::optional<qint64> frameAfter(qint64 since) const;
    qsizetype framesBetween(qint64 from, qint64 to) const;
    // Waits for the first frame after `since` and gives its delay in ms.
    double frameDelayMs(qint64 since, const QString &after);
    // Waits until no frame has been painted for `quietMs`.
    void settle(int quietMs);
    qint64 pid() { return process.process().processId(); }

    // The one line that ends the run when the program did not do `what`:
    // whether it started or ended, and its last log line.
    Failure failure(const QString &what);

    QString name;
    DisplayProcess process;
    QList<qint64> frames;
};

// Pixels of one screen of the X server, read with the server's own
// GetImage on the screen's root window: what X has there, whoever put it.
class ScreenReader
{
public:
    // `displayName` as ":93"; `screen` the number of the screen on it.
    ScreenReader(const QString &displayName, int screen);
    ~ScreenReader();
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    bool isValid() const { return m_root != 0; }

    // The pixels of `rect` as the server sends them; empty when it refuses.
    QByteArray pixels(const QRect &rect) const;

private:
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0; // an xcb_window_t
};

// Watches a band of a screen on its own thread from start() on, and stamps
// (in ns of stopwatch()) the first reading that differs from the band as it
// was when the watch was made.
class PixelWatch
{
public:
    static constexpr std::chrono::microseconds period{500};

    // Throws a Failure when the X server gives no pixels of the band.
    PixelWatch(const QString &displayName, int screen, const QRect &band);
    ~PixelWatch();
    PixelWatch(const PixelWatch &) = delete;
    PixelWatch &operator=(const PixelWatch &) = delete;

    void start(int timeoutMs);
    // Waits for the change (or the time-out given to start()); its stamp, if any.
    std::optional<qint64> changedAt();

private:
    void stop();

    ScreenReader m_reader;
    QRect m_band;
    QByteArray m_before;
    std::thread m_thread;
    std::atomic<bool> m_stopped{false};
    std::optional<qint64> m_changedAt; // written by the thread, read after it ended
};

// A message's time in ms from the write of its bytes, taken two ways in
// the same sample.
struct MessageTiming
{
    double flushMs = 0; // to Qt's first flush of the window
    double onScreenMs = 0; // to the new total on the X server
};

// Writes `message` to `program` over `link` and times it to the program's
// first flush after it and, by a pixel poll, to the moment the band of the
// footer through the total's digits changes on `screen` of the X server
// `displayName` (the program's window 1920x1080 at 0,0, as the benchmarks
// place it; the message's total must differ from the one shown). Returns
// once the program has come to rest; `after` names the message in failures.
MessageTiming timeMessage(WatchedProgram &program, QTcpSocket *link, const QString &displayName, int screen,
                          const QByteArray &message, const QString &after);

// CPU time of each thread of `pid` in ns, from the scheduler's statistics;
// empty when the process is gone.
QHash<QString, qint64> threadCpuTimesNs(qint64 pid);

// The CPU time spent between two readings, each thread set against itself
// (see the definition).
std::optional<qint64> cpuTimeSpentNs(const QHash<QString, qint64> &before, const QHash<QString, qint64> &after);

// CPU use of each process in % of one core over the same window of `windowMs`.
QList<std::optional<double>> cpuPercent(const QList<qint64> &pids, int windowMs);

// The messages a point of sale sends.
QByteArray wire(const rivezivav_common::CustomerDisplayMessage &message);
QByteArray configuration();
// A basket of `lines` lines; `variant` changes quantities and names, so that
// each sample is a new message.
rivezivav_common::UpdateBasketPayload basket(int lines, const QStringList &pictures, int variant);
QByteArray display(rivezivav_common::CustomerDisplayState state, rivezivav_common::UpdateBasketPayload payload);

// The samples as bench_table reads them.
QByteArray toJson(const QList<Series> &all);

} // namespace bench

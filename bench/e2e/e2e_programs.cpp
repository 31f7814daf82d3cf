/*
 * Runs a program under test, stamps its window flushes and times messages sent to it, by its log
 * and by the screen's pixels. Stamps taken on the main thread and on the pixel thread share
 * stopwatch(), so they can be subtracted from one another. Log lines arrive through the Qt event
 * loop, which is why the waits spin a loop instead of sleeping. The rest reads per-thread CPU
 * times from /proc, builds the newline-ended JSON messages and writes the collected samples as
 * JSON. Steps that cannot go on throw a Failure.
 */
#include "bench/e2e/e2e_programs.h"

#include "kivo_customerapp/core/log_text.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace bench {

// Null until a caller puts a stream in through the reference; log lines are then dropped, but
// frames are still stamped.
std::unique_ptr<QTextStream> &logFile()
{
    static std::unique_ptr<QTextStream> stream;
    return stream;
}

// Has to be started before the first stamp and not restarted during a run: an unstarted
// QElapsedTimer gives no usable time, and a restart would make older stamps incomparable.
QElapsedTimer &stopwatch()
{
    static QElapsedTimer timer;
    return timer;
}

bool waitUntil(DisplayProcess &program, const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    if (program.process().state() == QProcess::NotRunning)
        return false;
    // The loop is the context object of the connections below, so they end with it and the lambda
    // cannot run on dead references.
    QEventLoop loop;
    QTimer poll;
    QTimer timeout;
    const auto check = [&] { if (done()) loop.quit(); };
    QObject::connect(&program, &DisplayProcess::lineLogged, &loop, check);
    QObject::connect(&program.process(), &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&program.process(), &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // Conditions that depend on time passing, such as the one in settle(), come true without a log
    // line; the poll catches them within about 5 ms.
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    timeout.start(timeoutMs);
    loop.exec();
    // Asked again because the loop also quits on time-out or program end, and the last lines may
    // have fulfilled the condition by then.
    return done();
}

// Log lines and sockets are still served meanwhile; a plain sleep would hold back the frame stamps
// until it was over.
void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

WatchedProgram::WatchedProgram(QString name, const QString &executable, const QString &displayName)
    : name(std::move(name))
    , process(executable, displayName)
{
    // The rule switches the flush messages on, and the pattern puts the category first, which the
    // prefix tests here and in failure() rely on.
    process.setEnvironment({u"QT_LOGGING_RULES=qt.widgets.painting.info=true"_s,
                            u"QT_MESSAGE_PATTERN=%{category}: %{message}"_s});
    QObject::connect(&process, &DisplayProcess::lineLogged, &process, [this](const QString &line) {
        if (logFile())
            *logFile() << this->name << ": " << line << '\n';
        // One such line per window flush; "Flushing top level" announces it.
        if (line.startsWith(u"qt.widgets.painting: Flushing QRegion("_s))
            frames.append(stopwatch().nsecsElapsed());
    });
}

// Members are destroyed in reverse order, frames before process, so without this stop a late line
// could be appended to a list already gone.
WatchedProgram::~WatchedProgram()
{
    process.stop();
}

// Stamps are appended in rising order, so the first match is the earliest frame.
std::optional<qint64> WatchedProgram::frameAfter(qint64 since) const
{
    const auto it = std::find_if(frames.begin(), frames.end(), [since](qint64 t) { return t >= since; });
    return it == frames.end() ? std::nullopt : std::optional<qint64>(*it);
}

// Half-open: a frame exactly at `to` belongs to the next window, so adjoining windows do not count
// it twice.
qsizetype WatchedProgram::framesBetween(qint64 from, qint64 to) const
{
    return std::count_if(frames.begin(), frames.end(), [&](qint64 t) { return t >= from && t < to; });
}

double WatchedProgram::frameDelayMs(qint64 since, const QString &after)
{
    if (!waitUntil(process, [&] { return frameAfter(since).has_value(); }, longWaitMs))
        throw failure(u"painted no frame within %1 s after %2"_s.arg(longWaitMs / 1000).arg(after));
    // From ns to ms: a `since` of 2,000,000 and a frame at 18,500,000 give 16.5.
    return double(*frameAfter(since) - since) / 1e6;
}

void WatchedProgram::settle(int quietMs)
{
    const bool quiet = waitUntil(process, [&] {
        // Before any frame, quiet is counted from the stopwatch's start.
        const qint64 last = frames.isEmpty() ? 0 : frames.constLast();
        // Widened before multiplying, since an int overflows from 2148 ms on.
        return stopwatch().nsecsElapsed() - last > qint64(quietMs) * 1000000;
    }, longWaitMs);
    if (!quiet)
        throw failure(u"did not come to rest within %1 s"_s.arg(longWaitMs / 1000));
}

Failure WatchedProgram::failure(const QString &what)
{
    // A failed start is handled first, as there is then no exit status or log to report.
    QProcess &program = process.process();
    if (program.error() == QProcess::FailedToStart)
        return Failure{u"the %1 did not start (%2): %3"_s.arg(name, program.program(), program.errorString())};
    QString text = u"the %1 %2"_s.arg(name, what);
    if (program.state() == QProcess::NotRunning)
        text += program.exitStatus() == QProcess::CrashExit ? u" (it crashed)"_s
                                                             : u" (it ended with exit code %1)"_s.arg(program.exitCode());
    // Its own last word, not the frames logged for the benchmark.
    const QStringList &lines = process.logLines();
    const auto said = std::find_if(lines.rbegin(), lines.rend(), [](const QString &line) {
        return !line.trimmed().isEmpty() && !line.startsWith(u"qt.widgets.painting:"_s);
    });
    if (said != lines.rend())
        text += u"; its last log line: "_s + logText(*said, 300);
    return Failure{text};
}

ScreenReader::ScreenReader(const QString &displayName, int screen)
{
    int defaultScreen = 0;
    // xcb_connect() returns an object even when it fails, so the error is asked for separately and
    // the destructor disconnects in either case.
    m_connection = xcb_connect(displayName.toLocal8Bit().constData(), &defaultScreen);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Screen 1 takes one step. A number past the last screen runs `rem` down to 0, leaving m_root
    // at 0 and the reader invalid.
    for (int i = 0; it.rem > 0 && i < screen; ++i)
        xcb_screen_next(&it);
    if (it.rem > 0)
        m_root = it.data->root;
}

ScreenReader::~ScreenReader()
{
    xcb_disconnect(m_connection);
}

QByteArray ScreenReader::pixels(const QRect &rect) const
{
    const xcb_get_image_cookie_t cookie =
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), ~0U);
    // Waits for the server's answer. With no error pointer passed, a refusal shows up just as a
    // null reply.
    xcb_get_image_reply_t *reply = xcb_get_image_reply(m_connection, cookie, nullptr);
    if (!reply)
        return {};
    // Copies the pixels, which lie inside the reply and go with it when it is freed.
    const QByteArray data(reinterpret_cast<const char *>(xcb_get_image_data(reply)), xcb_get_image_data_length(reply));
    std::free(reply);
    return data;
}

PixelWatch::PixelWatch(const QString &displayName, int screen, const QRect &band)
    : m_reader(displayName, screen)
    , m_band(band)
{
    if (!m_reader.isValid())
        throw Failure{u"cannot read the pixels of screen %1 of the X server %2"_s.arg(screen).arg(displayName)};
    // The reference picture is taken here, so the watch must be made before the message is sent.
    m_before = m_reader.pixels(m_band);
    if (m_before.isEmpty())
        throw Failure{u"the X server %1 gives no pixels of screen %2"_s.arg(displayName).arg(screen)};
}

// The flag ends the polling before its deadline, for instance when frameDelayMs() throws in
// timeMessage(). The join must come before the members go: the thread uses them, and destroying a
// joinable std::thread terminates the program.
PixelWatch::~PixelWatch()
{
    m_stopped = true;
    stop();
}

// Call it once per watch: assigning to a thread that is still joinable terminates the program.
// Until the join, m_reader and m_changedAt belong to the new thread.
void PixelWatch::start(int timeoutMs)
{
    const qint64 deadline = stopwatch().nsecsElapsed() + qint64(timeoutMs) * 1000000;
    m_thread = std::thread([this, deadline] {
        while (!m_stopped.load(std::memory_order_relaxed)) {
            const QByteArray now = m_reader.pixels(m_band);
            // Stamped after the reading, so the change is dated late by up to a poll period plus a
            // read, not early.
            const qint64 stamp = stopwatch().nsecsElapsed();
            // An empty reading is a refused request, not a change.
            if (!now.isEmpty() && now != m_before) {
                m_changedAt = stamp;
                return;
            }
            if (stamp > deadline)
                return;
            std::this_thread::sleep_for(period);
        }
    });
}

// Blocks without running the event loop. The join also makes the thread's write to m_changedAt
// visible here; without a start() the result is empty.
std::optional<qint64> PixelWatch::changedAt()
{
    stop();
    return m_changedAt;
}

void PixelWatch::stop()
{
    if (m_thread.joinable())
        m_thread.join();
}

namespace {

// The band of the footer through the total's digits, alike on the display's
// and the floor's screens: each shows its basket half, 960 wide, and a footer
// 77 high whose total ends 40 left of the half's edge.
QRect totalBand()
{
    // The right edge is 770 + 150 = 920, which is 960 - 40. The footer begins at 1080 - 77 = 1003,
    // so rows 1033 to 1046 lie inside it.
    return QRect(770, 1033, 150, 14);
}

} // namespace

MessageTiming timeMessage(WatchedProgram &program, QTcpSocket *link, const QString &displayName, int screen,
                          const QByteArray &message, const QString &after)
{
    // The order matters: reference pixels first, then the start stamp, then the polling, and the
    // write last, so that no change can slip in unseen.
    PixelWatch watch(displayName, screen, totalBand());
    const qint64 sent = stopwatch().nsecsElapsed();
    watch.start(longWaitMs);
    link->write(message);
    // Written now, not when the event loop next turns.
    link->flush();
    MessageTiming timing;
    timing.flushMs = program.frameDelayMs(sent, after);
    const std::optional<qint64> shown = watch.changedAt();
    if (!shown)
        throw program.failure(
            u"showed no new total on the X server within %1 s after %2"_s.arg(longWaitMs / 1000).arg(after));
    timing.onScreenMs = double(*shown - sent) / 1e6;
    // Lets later frames of this message pass, so they are not taken for the first frame of the
    // next one.
    program.settle(300);
    return timing;
}

QHash<QString, qint64> threadCpuTimesNs(qint64 pid)
{
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    QHash<QString, qint64> times;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + u"/schedstat"_s));
        // The first field of schedstat is the time spent on the CPU in ns. A thread that ended
        // since the listing fails to open and is left out.
        if (schedstat.open(QIODevice::ReadOnly))
            times.insert(task, schedstat.readAll().split(' ').value(0).toLongLong());
    }
    return times;
}

// A thread that ended between the two readings takes its whole time with it:
// a plain difference of the sums would count that time as spent backwards (or
// hide the others' work), so each thread is set against itself and one that
// started in between counts from zero.
std::optional<qint64> cpuTimeSpentNs(const QHash<QString, qint64> &before, const QHash<QString, qint64> &after)
{
    // An empty reading means an unknown time, which must not pass for zero use.
    if (before.isEmpty() || after.isEmpty())
        return std::nullopt;
    qint64 spent = 0;
    // With before {10: 5, 11: 9} and after {10: 8, 12: 2} this gives 3 + 2 = 5, where the sums
    // would give 10 - 14 = -4.
    for (auto it = after.begin(); it != after.end(); ++it)
        spent += it.value() - before.value(it.key(), 0);
    return spent;
}

QList<std::optional<double>> cpuPercent(const QList<qint64> &pids, int windowMs)
{
    QList<QHash<QString, qint64>> before;
    for (qint64 pid : pids)
        before.append(threadCpuTimesNs(pid));
    const qint64 start = stopwatch().nsecsElapsed();
    spinFor(windowMs);
    // The measured time, as the loop may overrun windowMs. 150 ms of CPU in 1000 ms is 15 %; two
    // busy threads can reach 200 %.
    const double elapsed = double(stopwatch().nsecsElapsed() - start);
    QList<std::optional<double>> percent;
    for (qsizetype i = 0; i < pids.size(); ++i) {
        const std::optional<qint64> spent = cpuTimeSpentNs(before.at(i), threadCpuTimesNs(pids.at(i)));
        // A process without a reading keeps an empty place, so results stay aligned with `pids`.
        percent.append(spent ? std::optional<double>(100.0 * double(*spent) / elapsed) : std::nullopt);
    }
    return percent;
}

QByteArray wire(const CustomerDisplayMessage &message)
{
    // The newline ends the message for the reader; dump() without an indent puts none inside it.
    return QByteArray::fromStdString(message.toJson().dump()) + '\n';
}

QByteArray configuration()
{
    CustomerDisplayMessage message;
    message.appLanguage = AppLanguage::English;
    message.autostart = false;
    return wire(message);
}

UpdateBasketPayload basket(int lines, const QStringList &pictures, int variant)
{
    UpdateBasketPayload payload;
    for (int i = 0; i < lines; ++i) {
        BasketArticle line;
        line.id = i + 1;
        // Three lines of variant 0 have quantities 1, 2, 3 at 2.5, 3.5, 4.5, in all 23; variant 1
        // has 2, 3, 1, in all 20. Quantities recur after 3 variants and names after 2, so variant
        // 6 equals variant 0.
        line.quantity = 1 + (i + variant) % 3;
        line.article.name = "Article number " + std::to_string(i + 1) + (variant % 2 ? " (large)" : "");
        line.article.amount = 2.5 + i % 7;
        line.article.quantity = 1;
        if (i % 5 == 0)
            line.article.toppings = {Topping{"Extra cheese", 1, 1.0}};
        line.singleAmount = line.article.amount;
        line.amount = line.singleAmount * double(line.quantity);
        payload.basket.amount += line.amount;
        payload.basket.quantity += line.quantity;
        payload.basket.models.push_back(line);
    }
    // The floor paints its total from this field, not from the basket's sum, so the two are kept
    // equal.
    payload.order.amount.value = payload.basket.amount;
    payload.order.currency = "€";
    payload.order.currencyCode = "EUR";
    payload.store.name = "Benchmark store";
    for (const QString &url : pictures)
        payload.store.images.push_back(url.toStdString());
    payload.paymentQrCodeUrl = "https://pay.example.com/checkout/BENCH-0001?amount=12345&currency=EUR";
    return payload;
}

QByteArray display(CustomerDisplayState state, UpdateBasketPayload payload)
{
    CustomerDisplayMessage message;
    message.state = state;
    message.updateBasketPayload = std::move(payload);
    return wire(message);
}

namespace {

Json samplesJson(const QList<double> &samples)
{
    // Starts as an array so that no samples give [] and not null.
    Json array = Json::array();
    for (double sample : samples)
        array.push_back(sample);
    return array;
}

} // namespace

QByteArray toJson(const QList<Series> &all)
{
    Json benchmarks = Json::array();
    for (const Series &series : all) {
        Json entry{{"name", series.name.toStdString()}, {"unit", series.unit.toStdString()},
                   {"samples", samplesJson(series.samples)}};
        // Without floor samples or a `per` series the key is left out instead of written empty.
        if (!series.floor.isEmpty())
            entry["floor"] = samplesJson(series.floor);
        if (!series.per.isEmpty())
            entry["per"] = series.per.toStdString();
        benchmarks.push_back(entry);
    }
    return QByteArray::fromStdString(Json{{"benchmarks", benchmarks}}.dump(2)) + '\n';
}

} // namespace bench

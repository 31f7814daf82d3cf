// The whole display program under Xvfb, measured from outside as a shop
// would see it, side by side with the floor of our stack (floor_display: a
// bare Qt Widgets window that only connects, reads and paints the page, the
// basket's white half and its footer). Both run on the same 1920x1080 Xvfb
// (the display on its screen 0, the floor on its screen 1, so that neither
// covers the other), get the same messages and are measured the same way,
// one sample of the display, then one of the floor, and so on, so that the
// load of the machine hits both alike:
// - cold start to the first painted frame (nobody listens on 4567, so the
//   display shows its progress indicator and the floor its page);
// - 20-, 200- and 2,000-line startPayment messages, from writing their bytes
//   to the first painted frame after them;
// - CPU while the slideshow runs and PSS after it (the floor has no
//   slideshow: its figure is the PSS of its still page at that moment; PSS
//   counts the pages of Qt's libraries shared with the other program and the
//   harness in part, so neither is what it would be alone);
// - CPU and frames while a basket stands still.
//
// A frame counts as painted when Qt's widget repaint manager flushes it to
// the window: the first "qt.widgets.painting" flush logged after the write
// (the log is switched on for both programs). The messages are also timed
// from outside, as a customer's eye sees them: a thread of the harness reads
// a band of the footer through the total's digits from the X server (its
// own connection, GetImage on the screen's root) every half millisecond from
// the moment the message is written, until the band differs from what it
// showed before; each message's total differs from the one before it.
//
// When a program does not start, paint or connect, bench_e2e says so in one
// line and ends with exit code 1.
//
//   bench_e2e [--runs N] [--slideshow-seconds S] [--measures LIST] [--json FILE] [--log FILE]

#include "kivo_customerapp/core/log_text.h"
#include "tests/e2e/x_display.h"
#include "tools/pos_simulator/picture_server.h"

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

using namespace kivo_json;
using namespace rivezivav_common;


using namespace Qt::StringLiterals;

namespace {

constexpr auto displayExecutable = KIVO_CUSTOMERAPP_PATH;
constexpr auto floorExecutable = KIVO_FLOOR_PATH;
constexpr quint16 displayPort = 4567;
constexpr int longWaitMs = 30000;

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

// Ends the run with one line (see main()).
struct Failure
{
    QString message;
};

// Where both programs' logs go with --log.
std::unique_ptr<QTextStream> &logFile()
{
    static std::unique_ptr<QTextStream> stream;
    return stream;
}

QElapsedTimer &stopwatch()
{
    static QElapsedTimer timer;
    return timer;
}

// Runs the event loop until `done` holds (checked on every log line and every
// few milliseconds), the program ends or the time is up.
bool waitUntil(DisplayProcess &program, const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    if (program.process().state() == QProcess::NotRunning)
        return false;
    QEventLoop loop;
    QTimer poll;
    QTimer timeout;
    const auto check = [&] { if (done()) loop.quit(); };
    QObject::connect(&program, &DisplayProcess::lineLogged, &loop, check);
    QObject::connect(&program.process(), &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&program.process(), &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    timeout.start(timeoutMs);
    loop.exec();
    return done();
}

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The display or the floor, with its painted frames stamped as they are reported.
class WatchedProgram
{
public:
    WatchedProgram(QString name, const char *executable, const QString &displayName)
        : name(std::move(name))
        , process(QString::fromUtf8(executable), displayName)
    {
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
    // Stopped while its frames are still there: the last log lines arrive as it ends.
    ~WatchedProgram() { process.stop(); }
    WatchedProgram(const WatchedProgram &) = delete;
    WatchedProgram &operator=(const WatchedProgram &) = delete;

    // The first frame painted after `since`, in ns of stopwatch().
    std::optional<qint64> frameAfter(qint64 since) const
    {
        const auto it = std::find_if(frames.begin(), frames.end(), [since](qint64 t) { return t >= since; });
        return it == frames.end() ? std::nullopt : std::optional<qint64>(*it);
    }
    qsizetype framesBetween(qint64 from, qint64 to) const
    {
        return std::count_if(frames.begin(), frames.end(), [&](qint64 t) { return t >= from && t < to; });
    }
    // Waits for the first frame after `since` and gives its delay in ms.
    double frameDelayMs(qint64 since, const QString &after)
    {
        if (!waitUntil(process, [&] { return frameAfter(since).has_value(); }, longWaitMs))
            throw failure(u"painted no frame within %1 s after %2"_s.arg(longWaitMs / 1000).arg(after));
        return double(*frameAfter(since) - since) / 1e6;
    }
    // Waits until no frame has been painted for `quietMs`.
    void settle(int quietMs)
    {
        const bool quiet = waitUntil(process, [&] {
            const qint64 last = frames.isEmpty() ? 0 : frames.constLast();
            return stopwatch().nsecsElapsed() - last > qint64(quietMs) * 1000000;
        }, longWaitMs);
        if (!quiet)
            throw failure(u"did not come to rest within %1 s"_s.arg(longWaitMs / 1000));
    }
    qint64 pid() { return process.process().processId(); }

    // The one line that ends the run when the program did not do `what`:
    // whether it started or ended, and its last log line.
    Failure failure(const QString &what)
    {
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
    ScreenReader(const QString &displayName, int screen)
    {
        int defaultScreen = 0;
        m_connection = xcb_connect(displayName.toLocal8Bit().constData(), &defaultScreen);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; it.rem > 0 && i < screen; ++i)
            xcb_screen_next(&it);
        if (it.rem > 0)
            m_root = it.data->root;
    }
    ~ScreenReader() { xcb_disconnect(m_connection); }
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    bool isValid() const { return m_root != 0; }

    // The pixels of `rect` as the server sends them; empty when it refuses.
    QByteArray pixels(const QRect &rect) const
    {
        const xcb_get_image_cookie_t cookie =
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), ~0U);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(m_connection, cookie, nullptr);
        if (!reply)
            return {};
        const QByteArray data(reinterpret_cast<const char *>(xcb_get_image_data(reply)),
                              xcb_get_image_data_length(reply));
        std::free(reply);
        return data;
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};

// Watches a band of a screen on its own thread from start() on, and stamps
// (in ns of stopwatch()) the first reading that differs from the band as it
// was when the watch was made.
class PixelWatch
{
public:
    static constexpr std::chrono::microseconds period{500};

    PixelWatch(const QString &displayName, int screen, const QRect &band)
        : m_reader(displayName, screen)
        , m_band(band)
    {
        if (!m_reader.isValid())
            throw Failure{u"cannot read the pixels of screen %1 of the X server %2"_s.arg(screen).arg(displayName)};
        m_before = m_reader.pixels(m_band);
        if (m_before.isEmpty())
            throw Failure{u"the X server %1 gives no pixels of screen %2"_s.arg(displayName).arg(screen)};
    }
    ~PixelWatch()
    {
        m_stopped = true;
        stop();
    }
    PixelWatch(const PixelWatch &) = delete;
    PixelWatch &operator=(const PixelWatch &) = delete;

    void start(int timeoutMs)
    {
        const qint64 deadline = stopwatch().nsecsElapsed() + qint64(timeoutMs) * 1000000;
        m_thread = std::thread([this, deadline] {
            while (!m_stopped.load(std::memory_order_relaxed)) {
                const QByteArray now = m_reader.pixels(m_band);
                const qint64 stamp = stopwatch().nsecsElapsed();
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

    // Waits for the change (or the time-out given to start()); its stamp, if any.
    std::optional<qint64> changedAt()
    {
        stop();
        return m_changedAt;
    }

private:
    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_thread.join();
    }

    ScreenReader m_reader;
    QRect m_band;
    QByteArray m_before;
    std::thread m_thread;
    std::atomic<bool> m_stopped{false};
    std::optional<qint64> m_changedAt; // written by the thread, read after it ended
};

// CPU time of each thread of `pid` in ns, from the scheduler's statistics;
// empty when the process is gone.
QHash<QString, qint64> threadCpuTimesNs(qint64 pid)
{
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    QHash<QString, qint64> times;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + u"/schedstat"_s));
        if (schedstat.open(QIODevice::ReadOnly))
            times.insert(task, schedstat.readAll().split(' ').value(0).toLongLong());
    }
    return times;
}

// The CPU time spent between two readings. A thread that ended in between
// takes its whole time with it: a plain difference of the sums would count
// that time as spent backwards (or hide the others' work), so each thread is
// set against itself and one that started in between counts from zero.
std::optional<qint64> cpuTimeSpentNs(const QHash<QString, qint64> &before, const QHash<QString, qint64> &after)
{
    if (before.isEmpty() || after.isEmpty())
        return std::nullopt;
    qint64 spent = 0;
    for (auto it = after.begin(); it != after.end(); ++it)
        spent += it.value() - before.value(it.key(), 0);
    return spent;
}

// Proportional set size of `pid` in MiB.
std::optional<double> pssMiB(qint64 pid)
{
    QFile rollup(u"/proc/%1/smaps_rollup"_s.arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return std::nullopt;
}

// CPU use of each program in % of one core over the same window of `windowMs`.
QList<std::optional<double>> cpuPercent(const QList<WatchedProgram *> &programs, int windowMs)
{
    QList<QHash<QString, qint64>> before;
    for (WatchedProgram *program : programs)
        before.append(threadCpuTimesNs(program->pid()));
    const qint64 start = stopwatch().nsecsElapsed();
    spinFor(windowMs);
    const double elapsed = double(stopwatch().nsecsElapsed() - start);
    QList<std::optional<double>> percent;
    for (qsizetype i = 0; i < programs.size(); ++i) {
        const std::optional<qint64> spent = cpuTimeSpentNs(before.at(i), threadCpuTimesNs(programs.at(i)->pid()));
        percent.append(spent ? std::optional<double>(100.0 * double(*spent) / elapsed) : std::nullopt);
    }
    return percent;
}

QByteArray wire(const CustomerDisplayMessage &message)
{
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

class Harness
{
public:
    void start()
    {
        // Two screens of one server: the two programs run at once, neither covering the other.
        if (!m_x.start({u"1920x1080x24"_s, u"1920x1080x24"_s}))
            throw Failure{m_x.errorString()};
        // Checked now, taken later: the start-up runs must find nobody listening.
        if (!m_pointOfSale.listen(QHostAddress::LocalHost, displayPort))
            throw Failure{u"127.0.0.1:4567 is taken: "_s + m_pointOfSale.errorString()};
        m_pointOfSale.close();
    }

    // Start-up without a point-of-sale application: the display's first
    // frame is its progress indicator, the floor's its empty page.
    Series coldStart(int runs)
    {
        Series series{u"e2e: cold start to first painted frame"_s, u"ms"_s, {}, {}, {}};
        for (int i = 0; i < runs; ++i) {
            series.samples.append(coldStartOnce(u"display"_s, displayExecutable, m_x.displayName() + u".0"_s));
            series.floor.append(coldStartOnce(u"floor"_s, floorExecutable, m_x.displayName() + u".1"_s));
        }
        return series;
    }

    // One display and one floor for the rest, both connected and on the
    // whole full-HD screen, as a shop's customer display shows it.
    void connectBoth()
    {
        if (!m_pointOfSale.listen(QHostAddress::LocalHost, displayPort))
            throw Failure{u"127.0.0.1:4567 is taken: "_s + m_pointOfSale.errorString()};
        // One after the other, so that each connection is known to be whose.
        m_display = connected(u"display"_s, displayExecutable, m_x.displayName() + u".0"_s, &m_displayLink);
        m_floor = connected(u"floor"_s, floorExecutable, m_x.displayName() + u".1"_s, &m_floorLink);
    }

    // From the message's bytes to the first frame after them, the two
    // programs taking turns: at Qt's first flush, and on the X server.
    QList<Series> messageToFrame(int lines, int runs)
    {
        Series flushed{u"e2e: %1-line startPayment message to painted frame"_s.arg(lines), u"ms"_s, {}, {}, {}};
        Series onScreen{u"e2e: %1-line startPayment message to new total on the X server (pixel poll)"_s.arg(lines),
                        u"ms"_s, {}, {}, {}};
        // The same screen kind is up before the first sample, as in a sale.
        sendToBoth(display(CustomerDisplayState::startPayment, basket(lines, {}, 0)));
        m_display->settle(500);
        m_floor->settle(500);
        for (int i = 1; i <= runs; ++i) {
            const QByteArray message = display(CustomerDisplayState::startPayment, basket(lines, {}, i));
            const Timing ours = sendAndTime(*m_display, m_displayLink, 0, message, lines);
            const Timing floor = sendAndTime(*m_floor, m_floorLink, 1, message, lines);
            flushed.samples.append(ours.flushMs);
            flushed.floor.append(floor.flushMs);
            onScreen.samples.append(ours.onScreenMs);
            onScreen.floor.append(floor.onScreenMs);
        }
        return {flushed, onScreen};
    }

    QList<Series> staticBasket()
    {
        sendToBoth(display(CustomerDisplayState::startPayment, basket(12, {}, 0)));
        m_display->settle(1000);
        m_floor->settle(1000);
        constexpr int windowMs = 2000;
        Series cpu{u"e2e: CPU while a static basket shows"_s, u"% core"_s, {}, {}, {}};
        Series repaints{u"e2e: frames painted per 2 s of a static basket"_s, u"frames"_s, {}, {}, {}};
        // Both stand still at once: the same windows measure both.
        for (int i = 0; i < 5; ++i) {
            const qint64 from = stopwatch().nsecsElapsed();
            const QList<std::optional<double>> percent = cpuPercent({m_display.get(), m_floor.get()}, windowMs);
            const qint64 to = stopwatch().nsecsElapsed();
            if (percent.at(0))
                cpu.samples.append(*percent.at(0));
            if (percent.at(1))
                cpu.floor.append(*percent.at(1));
            repaints.samples.append(double(m_display->framesBetween(from, to)));
            repaints.floor.append(double(m_floor->framesBetween(from, to)));
        }
        return {cpu, repaints};
    }

    QList<Series> slideshow(int seconds)
    {
        PictureServer pictures;
        pictures.listen();
        pictures.prepareAll(); // so that serving them costs no time the display would wait for
        sendToBoth(display(CustomerDisplayState::displayStoreImages, basket(0, pictures.pictureUrls(), 0)));

        // The first pictures arrive and the slideshow is under way before CPU is counted.
        constexpr int warmUpMs = 8000;
        constexpr int windowMs = 4000; // one slide each
        spinFor(warmUpMs);
        const int windows = std::max(1, (seconds * 1000 - warmUpMs) / windowMs);
        Series cpu{u"e2e: CPU while the slideshow runs"_s, u"% core"_s, {}, {}, {}};
        for (int i = 0; i < windows; ++i) {
            if (const std::optional<double> percent = cpuPercent({m_display.get()}, windowMs).constFirst())
                cpu.samples.append(*percent);
        }
        Series pss{u"e2e: PSS after %1 s of slideshow (10 pictures 1920x1080; floor: its still page)"_s.arg(seconds),
                   u"MiB"_s, {}, {}, {}};
        if (const std::optional<double> value = pssMiB(m_display->pid()))
            pss.samples.append(*value);
        if (const std::optional<double> value = pssMiB(m_floor->pid()))
            pss.floor.append(*value);
        return {cpu, pss};
    }

private:
    double coldStartOnce(const QString &name, const char *executable, const QString &screen)
    {
        WatchedProgram program(name, executable, screen);
        const qint64 start = stopwatch().nsecsElapsed();
        program.process.start();
        const double delay = program.frameDelayMs(start, u"its start"_s);
        program.process.stop();
        return delay;
    }

    std::unique_ptr<WatchedProgram> connected(const QString &name, const char *executable, const QString &screen,
                                              QTcpSocket **link)
    {
        auto program = std::make_unique<WatchedProgram>(name, executable, screen);
        program->process.start({u"-geometry"_s, u"1920x1080+0+0"_s});
        if (!waitUntil(program->process, [&] { return m_pointOfSale.hasPendingConnections(); }, longWaitMs))
            throw program->failure(u"did not connect to 127.0.0.1:4567 within %1 s"_s.arg(longWaitMs / 1000));
        *link = m_pointOfSale.nextPendingConnection();
        (*link)->write(configuration());
        return program;
    }

    void sendToBoth(const QByteArray &message)
    {
        m_displayLink->write(message);
        m_floorLink->write(message);
    }

    struct Timing
    {
        double flushMs = 0; // to Qt's first flush of the window
        double onScreenMs = 0; // to the new total on the X server
    };

    // The band of the footer through the total's digits, alike on both
    // programs' screens: each shows its basket half, 960 wide, and a footer
    // 77 high whose total ends 40 left of the half's edge.
    static QRect totalBand() { return QRect(770, 1033, 150, 14); }

    Timing sendAndTime(WatchedProgram &program, QTcpSocket *link, int screen, const QByteArray &message, int lines)
    {
        const QString after = u"a %1-line message"_s.arg(lines);
        PixelWatch watch(m_x.displayName(), screen, totalBand());
        const qint64 sent = stopwatch().nsecsElapsed();
        watch.start(longWaitMs);
        link->write(message);
        // Written now, not when the event loop next turns.
        link->flush();
        Timing timing;
        timing.flushMs = program.frameDelayMs(sent, after);
        const std::optional<qint64> shown = watch.changedAt();
        if (!shown)
            throw program.failure(u"showed no new total on the X server within %1 s after %2"_s.arg(longWaitMs / 1000).arg(after));
        timing.onScreenMs = double(*shown - sent) / 1e6;
        program.settle(300);
        return timing;
    }

    XvfbServer m_x;
    QTcpServer m_pointOfSale;
    std::unique_ptr<WatchedProgram> m_display;
    std::unique_ptr<WatchedProgram> m_floor;
    QTcpSocket *m_displayLink = nullptr;
    QTcpSocket *m_floorLink = nullptr;
};

Json samplesJson(const QList<double> &samples)
{
    Json array = Json::array();
    for (double sample : samples)
        array.push_back(sample);
    return array;
}

QByteArray toJson(const QList<Series> &all)
{
    Json benchmarks = Json::array();
    for (const Series &series : all) {
        Json entry{{"name", series.name.toStdString()}, {"unit", series.unit.toStdString()},
                   {"samples", samplesJson(series.samples)}};
        if (!series.floor.isEmpty())
            entry["floor"] = samplesJson(series.floor);
        if (!series.per.isEmpty())
            entry["per"] = series.per.toStdString();
        benchmarks.push_back(entry);
    }
    return QByteArray::fromStdString(Json{{"benchmarks", benchmarks}}.dump(2)) + '\n';
}

int fail(const QString &message)
{
    QTextStream(stderr) << "bench_e2e: " << message << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The harness paints the store pictures in memory; it shows no window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    stopwatch().start();

    const QStringList allMeasures{u"start"_s, u"20"_s, u"200"_s, u"2000"_s, u"static"_s, u"slideshow"_s};
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Measures the display program and the floor of its stack under Xvfb."_s);
    parser.addHelpOption();
    const QCommandLineOption runsOption(u"runs"_s, u"Samples of the start figure; the message figures take twice as many."_s,
                                        u"N"_s, u"10"_s);
    const QCommandLineOption slideshowOption(u"slideshow-seconds"_s, u"How long the slideshow runs before PSS is read."_s,
                                             u"S"_s, u"30"_s);
    const QCommandLineOption measuresOption(u"measures"_s,
                                            u"Only these measures, comma-separated, of: "_s + allMeasures.join(u','),
                                            u"LIST"_s, allMeasures.join(u','));
    const QCommandLineOption jsonOption(u"json"_s, u"Write the samples as JSON to FILE."_s, u"FILE"_s);
    const QCommandLineOption logOption(u"log"_s, u"Write both programs' logs to FILE."_s, u"FILE"_s);
    parser.addOptions({runsOption, slideshowOption, measuresOption, jsonOption, logOption});
    parser.process(application);
    QFile log(parser.value(logOption));
    if (parser.isSet(logOption)) {
        if (!log.open(QIODevice::WriteOnly | QIODevice::Text))
            return fail(u"cannot write "_s + log.fileName());
        logFile() = std::make_unique<QTextStream>(&log);
    }
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int slideshowSeconds = std::max(10, parser.value(slideshowOption).toInt());
    const QStringList measures = parser.value(measuresOption).split(u',', Qt::SkipEmptyParts);
    for (const QString &measure : measures) {
        if (!allMeasures.contains(measure))
            return fail(u"unknown measure \"%1\"; the measures are %2"_s.arg(logText(measure, 100), allMeasures.join(u", ")));
    }
    const auto wanted = [&](const QString &measure) { return measures.contains(measure); };

    QList<Series> results;
    try {
        Harness harness;
        harness.start();
        if (wanted(u"start"_s))
            results.append(harness.coldStart(runs));
        harness.connectBoth();
        if (wanted(u"20"_s))
            results.append(harness.messageToFrame(20, runs * 2));
        QList<Series> medium;
        if (wanted(u"200"_s)) {
            medium = harness.messageToFrame(200, runs * 2);
            results.append(medium);
        }
        if (wanted(u"2000"_s)) {
            QList<Series> large = harness.messageToFrame(2000, runs * 2);
            // Its cost should grow with what is visible, not with the basket.
            for (qsizetype i = 0; i < large.size() && i < medium.size(); ++i)
                large[i].per = medium.at(i).name;
            results.append(large);
        }
        if (wanted(u"static"_s))
            results.append(harness.staticBasket());
        if (wanted(u"slideshow"_s))
            results.append(harness.slideshow(slideshowSeconds));
    } catch (const Failure &failure) {
        return fail(failure.message);
    }

    const QByteArray json = toJson(results);
    if (parser.isSet(jsonOption)) {
        QFile file(parser.value(jsonOption));
        if (!file.open(QIODevice::WriteOnly))
            return fail(u"cannot write "_s + file.fileName());
        file.write(json);
    } else {
        QTextStream(stdout) << json;
    }
    return 0;
}

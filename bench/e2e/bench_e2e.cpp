// The whole display program under Xvfb, measured from outside as a shop
// would see it: start-up to the first painted frame, message to painted
// frame, memory and CPU while the slideshow runs, and CPU and repaints while
// a basket stands still.
//
// A frame counts as painted when Qt's widget repaint manager flushes it to
// the window (its "qt.widgets.painting" log, switched on for the run).
//
//   bench_e2e [--runs N] [--slideshow-seconds S] [--json FILE]

#include "tests/e2e/x_display.h"
#include "tools/pos_simulator/picture_server.h"

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>


using namespace Qt::StringLiterals;

namespace {

constexpr auto executable = KIVO_CUSTOMERAPP_PATH;
constexpr quint16 displayPort = 4567;
constexpr int longWaitMs = 30000;

struct Series
{
    QString name;
    QString unit;
    QList<double> samples;
};

// Where the display's log goes with --log.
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
// few milliseconds) or the time is up.
bool waitUntil(DisplayProcess &display, const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer timeout;
    const auto check = [&] { if (done()) loop.quit(); };
    QObject::connect(&display, &DisplayProcess::lineLogged, &loop, check);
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

// The display program with its painted frames stamped as they are reported.
class WatchedDisplay
{
public:
    explicit WatchedDisplay(const QString &displayName)
        : process(QString::fromUtf8(executable), displayName)
    {
        process.setEnvironment({u"QT_LOGGING_RULES=qt.widgets.painting.info=true"_s,
                                u"QT_MESSAGE_PATTERN=%{category}: %{message}"_s});
        QObject::connect(&process, &DisplayProcess::lineLogged, &process, [this](const QString &line) {
            if (logFile())
                *logFile() << line << '\n';
            // One such line per window flush; "Flushing top level" announces it.
            if (line.startsWith(u"qt.widgets.painting: Flushing QRegion("_s))
                frames.append(stopwatch().nsecsElapsed());
        });
    }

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
    // Waits until no frame has been painted for `quietMs`.
    bool settle(int quietMs, int timeoutMs)
    {
        return waitUntil(process, [&] {
            const qint64 last = frames.isEmpty() ? 0 : frames.constLast();
            return stopwatch().nsecsElapsed() - last > qint64(quietMs) * 1000000;
        }, timeoutMs);
    }

    DisplayProcess process;
    QList<qint64> frames;
};

// CPU time of all threads of `pid` in ns, from the scheduler's statistics.
std::optional<qint64> cpuTimeNs(qint64 pid)
{
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    qint64 total = 0;
    bool any = false;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + u"/schedstat"_s));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        total += schedstat.readAll().split(' ').value(0).toLongLong();
        any = true;
    }
    return any ? std::optional<qint64>(total) : std::nullopt;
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

// CPU use in % of one core over consecutive windows of `windowMs`.
QList<double> cpuPercent(WatchedDisplay &display, int windows, int windowMs)
{
    QList<double> samples;
    const qint64 pid = display.process.process().processId();
    for (int i = 0; i < windows; ++i) {
        const std::optional<qint64> before = cpuTimeNs(pid);
        const qint64 start = stopwatch().nsecsElapsed();
        spinFor(windowMs);
        const std::optional<qint64> after = cpuTimeNs(pid);
        if (before && after)
            samples.append(100.0 * double(*after - *before) / double(stopwatch().nsecsElapsed() - start));
    }
    return samples;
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
    bool start(QString *error)
    {
        if (!m_x.start()) {
            *error = m_x.errorString();
            return false;
        }
        // Checked now, taken later: the start-up runs must find nobody listening.
        if (!m_pointOfSale.listen(QHostAddress::LocalHost, displayPort)) {
            *error = u"127.0.0.1:4567 is taken: "_s + m_pointOfSale.errorString();
            return false;
        }
        m_pointOfSale.close();
        return true;
    }

    // Start-up without a point-of-sale application: the first frame is the
    // progress indicator.
    Series coldStart(int runs)
    {
        Series series{u"e2e: cold start to first painted frame"_s, u"ms"_s, {}};
        for (int i = 0; i < runs; ++i) {
            WatchedDisplay display(m_x.displayName());
            const qint64 start = stopwatch().nsecsElapsed();
            display.process.start();
            if (waitUntil(display.process, [&] { return !display.frames.isEmpty(); }, longWaitMs))
                series.samples.append(double(display.frames.constFirst() - start) / 1e6);
            display.process.stop();
        }
        return series;
    }

    // One display for the rest: connected, then driven by messages.
    bool connectDisplay(QString *error)
    {
        m_display = std::make_unique<WatchedDisplay>(m_x.displayName());
        if (!m_pointOfSale.listen(QHostAddress::LocalHost, displayPort)) {
            *error = u"127.0.0.1:4567 is taken: "_s + m_pointOfSale.errorString();
            return false;
        }
        // The whole full-HD screen, as a shop's customer display shows it.
        m_display->process.start({u"-geometry"_s, u"1920x1080+0+0"_s});
        if (!m_pointOfSale.waitForNewConnection(longWaitMs)) {
            *error = u"the display did not connect: "_s + m_display->process.logLines().join(u'\n');
            return false;
        }
        m_link = m_pointOfSale.nextPendingConnection();
        m_link->write(configuration());
        return true;
    }

    Series messageToFrame(int runs)
    {
        Series series{u"e2e: 200-line basket message to painted frame"_s, u"ms"_s, {}};
        m_link->write(display(CustomerDisplayState::startPayment, basket(200, {}, 0)));
        m_display->settle(500, longWaitMs);
        for (int i = 1; i <= runs; ++i) {
            const QByteArray message = display(CustomerDisplayState::startPayment, basket(200, {}, i));
            const qint64 sent = stopwatch().nsecsElapsed();
            m_link->write(message);
            if (waitUntil(m_display->process, [&] { return m_display->frameAfter(sent).has_value(); }, longWaitMs))
                series.samples.append(double(*m_display->frameAfter(sent) - sent) / 1e6);
            m_display->settle(300, longWaitMs);
        }
        return series;
    }

    QList<Series> slideshow(int seconds)
    {
        PictureServer pictures;
        pictures.listen();
        pictures.prepareAll(); // so that serving them costs no time the display would wait for
        m_link->write(display(CustomerDisplayState::displayStoreImages, basket(0, pictures.pictureUrls(), 0)));

        // The first pictures arrive and the slideshow is under way before CPU is counted.
        constexpr int warmUpMs = 8000;
        constexpr int windowMs = 4000; // one slide each
        spinFor(warmUpMs);
        const int windows = std::max(1, (seconds * 1000 - warmUpMs) / windowMs);
        Series cpu{u"e2e: CPU while the slideshow runs"_s, u"% core"_s, cpuPercent(*m_display, windows, windowMs)};
        Series pss{u"e2e: PSS after %1 s of slideshow (10 pictures 1920x1080)"_s.arg(seconds), u"MiB"_s, {}};
        if (const std::optional<double> value = pssMiB(m_display->process.process().processId()))
            pss.samples.append(*value);
        return {cpu, pss};
    }

    QList<Series> staticBasket()
    {
        m_link->write(display(CustomerDisplayState::startPayment, basket(12, {}, 0)));
        m_display->settle(1000, longWaitMs);
        constexpr int windowMs = 2000;
        Series repaints{u"e2e: frames painted per 2 s of a static basket"_s, u"frames"_s, {}};
        Series cpu{u"e2e: CPU while a static basket shows"_s, u"% core"_s, {}};
        for (int i = 0; i < 5; ++i) {
            const qint64 from = stopwatch().nsecsElapsed();
            cpu.samples.append(cpuPercent(*m_display, 1, windowMs));
            repaints.samples.append(double(m_display->framesBetween(from, stopwatch().nsecsElapsed())));
        }
        return {cpu, repaints};
    }

private:
    XvfbServer m_x;
    QTcpServer m_pointOfSale;
    std::unique_ptr<WatchedDisplay> m_display;
    QTcpSocket *m_link = nullptr;
};

QByteArray toJson(const QList<Series> &all)
{
    Json benchmarks = Json::array();
    for (const Series &series : all) {
        Json samples = Json::array();
        for (double sample : series.samples)
            samples.push_back(sample);
        benchmarks.push_back(Json{{"name", series.name.toStdString()}, {"unit", series.unit.toStdString()},
                                  {"samples", samples}});
    }
    return QByteArray::fromStdString(Json{{"benchmarks", benchmarks}}.dump(2)) + '\n';
}

} // namespace

int main(int argc, char *argv[])
{
    // The harness paints the store pictures in memory; it shows no window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    stopwatch().start();

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Measures the display program under Xvfb."_s);
    parser.addHelpOption();
    const QCommandLineOption runsOption(u"runs"_s, u"Samples of the start and latency figures."_s, u"N"_s, u"10"_s);
    const QCommandLineOption slideshowOption(u"slideshow-seconds"_s, u"How long the slideshow runs before PSS is read."_s,
                                             u"S"_s, u"30"_s);
    const QCommandLineOption jsonOption(u"json"_s, u"Write the samples as JSON to FILE."_s, u"FILE"_s);
    const QCommandLineOption logOption(u"log"_s, u"Write the display's log to FILE."_s, u"FILE"_s);
    parser.addOptions({runsOption, slideshowOption, jsonOption, logOption});
    parser.process(application);
    QFile log(parser.value(logOption));
    if (parser.isSet(logOption)) {
        if (!log.open(QIODevice::WriteOnly | QIODevice::Text)) {
            QTextStream(stderr) << "bench_e2e: cannot write " << log.fileName() << Qt::endl;
            return 1;
        }
        logFile() = std::make_unique<QTextStream>(&log);
    }
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int slideshowSeconds = std::max(10, parser.value(slideshowOption).toInt());

    Harness harness;
    QString error;
    if (!harness.start(&error)) {
        QTextStream(stderr) << "bench_e2e: " << error << Qt::endl;
        return 1;
    }
    QList<Series> results;
    results.append(harness.coldStart(runs));
    if (!harness.connectDisplay(&error)) {
        QTextStream(stderr) << "bench_e2e: " << error << Qt::endl;
        return 1;
    }
    results.append(harness.messageToFrame(runs * 2));
    results.append(harness.staticBasket());
    results.append(harness.slideshow(slideshowSeconds));

    const QByteArray json = toJson(results);
    if (parser.isSet(jsonOption)) {
        QFile file(parser.value(jsonOption));
        if (!file.open(QIODevice::WriteOnly)) {
            QTextStream(stderr) << "bench_e2e: cannot write " << file.fileName() << Qt::endl;
            return 1;
        }
        file.write(json);
    } else {
        QTextStream(stdout) << json;
    }
    return 0;
}

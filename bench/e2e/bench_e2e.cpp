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
// - CPU while the slideshow runs, the display's and the X server's, and PSS
//   after it (the floor has no slideshow: its figure is the PSS of its still
//   page at that moment; PSS counts the pages of Qt's libraries shared with
//   the other program and the harness in part, so neither is what it would be
//   alone);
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

#include "bench/e2e/e2e_programs.h"

#include "kivo_customerapp/core/log_text.h"
#include "tools/pos_simulator/picture_server.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

using namespace bench;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

constexpr auto displayExecutable = KIVO_CUSTOMERAPP_PATH;
constexpr auto floorExecutable = KIVO_FLOOR_PATH;
constexpr quint16 displayPort = 4567;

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
            const QString after = u"a %1-line message"_s.arg(lines);
            const MessageTiming ours = timeMessage(*m_display, m_displayLink, m_x.displayName(), 0, message, after);
            const MessageTiming floor = timeMessage(*m_floor, m_floorLink, m_x.displayName(), 1, message, after);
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
            const QList<std::optional<double>> percent = cpuPercent({m_display->pid(), m_floor->pid()}, windowMs);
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
        // Each frame's pixels go through the X server, so its share is the
        // slideshow's too (the floor's still page costs it nothing meanwhile).
        Series xServer{u"e2e: X server's CPU while the slideshow runs"_s, u"% core"_s, {}, {}, {}};
        for (int i = 0; i < windows; ++i) {
            const QList<std::optional<double>> percent = cpuPercent({m_display->pid(), m_x.processId()}, windowMs);
            if (percent.at(0))
                cpu.samples.append(*percent.at(0));
            if (percent.at(1))
                xServer.samples.append(*percent.at(1));
        }
        Series pss{u"e2e: PSS after %1 s of slideshow (10 pictures 1920x1080; floor: its still page)"_s.arg(seconds),
                   u"MiB"_s, {}, {}, {}};
        if (const std::optional<double> value = pssMiB(m_display->pid()))
            pss.samples.append(*value);
        if (const std::optional<double> value = pssMiB(m_floor->pid()))
            pss.floor.append(*value);
        return {cpu, xServer, pss};
    }

private:
    double coldStartOnce(const QString &name, const char *executable, const QString &screen)
    {
        WatchedProgram program(name, QString::fromUtf8(executable), screen);
        const qint64 start = stopwatch().nsecsElapsed();
        program.process.start();
        const double delay = program.frameDelayMs(start, u"its start"_s);
        program.process.stop();
        return delay;
    }

    std::unique_ptr<WatchedProgram> connected(const QString &name, const char *executable, const QString &screen,
                                              QTcpSocket **link)
    {
        auto program = std::make_unique<WatchedProgram>(name, QString::fromUtf8(executable), screen);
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

    XvfbServer m_x;
    QTcpServer m_pointOfSale;
    std::unique_ptr<WatchedProgram> m_display;
    std::unique_ptr<WatchedProgram> m_floor;
    QTcpSocket *m_displayLink = nullptr;
    QTcpSocket *m_floorLink = nullptr;
};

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

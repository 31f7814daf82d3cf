// The display on a slow till: shops often run it on the till's own old PC
// beside the point-of-sale program. The display and the floor of our stack
// (floor_display) run under Xvfb as in bench_e2e, each in a CPU cgroup of its
// own that the benchmark switches between no limit and a quarter of one core
// (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us: 25 ms of every 100 ms). The
// samples alternate between the two, so that the load of the machine hits
// both alike:
// - frames painted per slide of the slideshow (ten full-HD pictures on the
//   whole 1920x1080 window), and how long each slide is from its first frame
//   to its last (the slide lasts 800 ms);
// - a 200-line startPayment message, from writing its bytes to the first
//   frame painted after them and to the new total on the X server (the pixel
//   poll of bench_e2e), the display and the floor taking turns.
// The X server runs outside the cgroups: it is the machine's, not the
// display's.
//
// Making a cgroup needs root; otherwise, or where the kernel has no CPU
// controller to limit with, the benchmark says so in one line and ends with
// exit code 0 and no samples. When a program does not start, paint or
// connect, it says so in one line and ends with exit code 1.
//
//   bench_slow_till [--slides N] [--runs N] [--json FILE] [--log FILE]

#include "bench/e2e/e2e_programs.h"

#include "kivo_customerapp/core/log_text.h"
#include "tools/pos_simulator/picture_server.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <variant>

using namespace bench;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

constexpr auto displayExecutable = KIVO_CUSTOMERAPP_PATH;
constexpr auto floorExecutable = KIVO_FLOOR_PATH;
constexpr quint16 displayPort = 4567;
// A quarter of one core: this much CPU time in every period.
constexpr int periodUs = 100000;
constexpr int quarterCoreQuotaUs = 25000;
// Slides come every 4 s and last 800 ms: a second without a frame ends one.
constexpr int slideGapMs = 1000;

// A CPU cgroup of its own, removed again when done (its processes must have
// ended by then).
class CpuGroup
{
public:
    // The group, or why the machine cannot give one.
    static std::variant<std::unique_ptr<CpuGroup>, QString> make(const QString &name)
    {
        QString error;
        // cgroup v2 where the CPU controller is on the unified hierarchy.
        const QString unified = u"/sys/fs/cgroup"_s;
        if (readFile(unified + u"/cgroup.controllers"_s).split(' ').contains("cpu")) {
            // Children get the controller only where their parent hands it down.
            const QString control = unified + u"/cgroup.subtree_control"_s;
            if (!readFile(control).split(' ').contains("cpu") && !writeFile(control, "+cpu", &error))
                return u"cannot hand the CPU controller down in %1: %2"_s.arg(unified, error);
            return makeIn(unified, name, Version::v2);
        }
        for (const QString &hierarchy : {u"/sys/fs/cgroup/cpu"_s, u"/sys/fs/cgroup/cpu,cpuacct"_s}) {
            if (QFile::exists(hierarchy + u"/cpu.cfs_quota_us"_s))
                return makeIn(hierarchy, name, Version::v1);
        }
        return u"the kernel offers no CPU cgroup controller (neither cgroup v2 cpu.max nor v1 cpu.cfs_quota_us)"_s;
    }

    ~CpuGroup() { QDir().rmdir(m_dir); }
    CpuGroup(const CpuGroup &) = delete;
    CpuGroup &operator=(const CpuGroup &) = delete;

    // At most `quotaUs` of CPU time in every period; none for no limit.
    void limit(std::optional<int> quotaUs)
    {
        QString error;
        const bool written = m_version == Version::v2
            ? writeFile(m_dir + u"/cpu.max"_s,
                        (quotaUs ? QByteArray::number(*quotaUs) : "max"_ba) + ' ' + QByteArray::number(periodUs), &error)
            : writeFile(m_dir + u"/cpu.cfs_period_us"_s, QByteArray::number(periodUs), &error)
                && writeFile(m_dir + u"/cpu.cfs_quota_us"_s, QByteArray::number(quotaUs.value_or(-1)), &error);
        if (!written)
            throw Failure{u"cannot limit the CPU of %1: %2"_s.arg(m_dir, error)};
    }

    // Starts the program inside the group: the child joins it before it
    // runs the program, so that every thread it starts is limited too.
    void startInside(DisplayProcess &program, const QStringList &arguments)
    {
        const QByteArray procs = QFile::encodeName(m_dir + u"/cgroup.procs"_s);
        // Replaces the test support's own modifier, so it ends with us as that one does.
        program.process().setChildProcessModifier([procs] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(procs.constData(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                // "0" is the writing process itself.
                [[maybe_unused]] const ssize_t written = ::write(fd, "0", 1);
                ::close(fd);
            }
        });
        program.start(arguments);
        const qint64 pid = program.process().processId();
        if (pid > 0 && !readFile(QFile::decodeName(procs)).split('\n').contains(QByteArray::number(pid)))
            throw Failure{u"the program did not join the cgroup %1"_s.arg(m_dir)};
    }

private:
    enum class Version { v1, v2 };

    CpuGroup(QString dir, Version version)
        : m_dir(std::move(dir))
        , m_version(version)
    {
    }

    static std::variant<std::unique_ptr<CpuGroup>, QString> makeIn(const QString &hierarchy, const QString &name,
                                                                   Version version)
    {
        const QString dir = hierarchy + u'/' + name;
        if (!QDir().mkdir(dir))
            return u"cannot make the cgroup %1 (already there, or not allowed)"_s.arg(dir);
        return std::unique_ptr<CpuGroup>(new CpuGroup(dir, version));
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.read(64 * 1024).trimmed() : QByteArray();
    }

    static bool writeFile(const QString &path, const QByteArray &value, QString *error)
    {
        QFile file(path);
        // The kernel takes a control file's value in one write, unbuffered.
        if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(value) == value.size())
            return true;
        *error = file.errorString();
        return false;
    }

    QString m_dir;
    Version m_version;
};

// One of the two programs in its cgroup, with its link from the point of sale.
struct Contender
{
    std::unique_ptr<CpuGroup> group;
    std::unique_ptr<WatchedProgram> program;
    QTcpSocket *link = nullptr;
    int screen = 0; // of the X server
};

class SlowTill
{
public:
    SlowTill(std::unique_ptr<CpuGroup> displayGroup, std::unique_ptr<CpuGroup> floorGroup)
    {
        m_display.group = std::move(displayGroup);
        m_floor.group = std::move(floorGroup);
    }
    // The programs end before their groups go.
    ~SlowTill()
    {
        m_display.program.reset();
        m_floor.program.reset();
    }

    void start()
    {
        if (!m_x.start({u"1920x1080x24"_s, u"1920x1080x24"_s}))
            throw Failure{m_x.errorString()};
        if (!m_pointOfSale.listen(QHostAddress::LocalHost, displayPort))
            throw Failure{u"127.0.0.1:4567 is taken: "_s + m_pointOfSale.errorString()};
        // One after the other, so that each connection is known to be whose.
        connect(m_display, u"display"_s, displayExecutable, 0);
        connect(m_floor, u"floor"_s, floorExecutable, 1);
    }

    // Frames per slide and each slide's length, slides taking turns between
    // no limit and a quarter core.
    QList<Series> slideshow(int slides)
    {
        PictureServer pictures;
        pictures.listen();
        pictures.prepareAll(); // so that serving them costs no time the display would wait for
        limitBoth(std::nullopt);
        sendToBoth(display(CustomerDisplayState::displayStoreImages, basket(0, pictures.pictureUrls(), 0)));
        // The first pictures arrive and the slideshow is under way before anything counts.
        spinFor(8000);
        WatchedProgram &show = *m_display.program;
        show.settle(slideGapMs);

        Series frames{u"slow till: frames per slide"_s, u"frames"_s, {}, {}, {}};
        Series framesLimited{u"slow till: frames per slide on a quarter core"_s, u"frames"_s, {}, {}, frames.name};
        Series length{u"slow till: slide from first to last frame (800 ms)"_s, u"ms"_s, {}, {}, {}};
        Series lengthLimited{u"slow till: slide from first to last frame on a quarter core"_s, u"ms"_s, {}, {},
                             length.name};
        for (int i = 0; i < 2 * slides; ++i) {
            const bool limited = i % 2 == 1;
            limitBoth(limited ? std::optional<int>(quarterCoreQuotaUs) : std::nullopt);
            // The show stands: the next frame begins the next slide.
            const qint64 standing = stopwatch().nsecsElapsed();
            show.frameDelayMs(standing, u"a slide's time"_s);
            show.settle(slideGapMs);
            const qsizetype count = show.framesBetween(standing, stopwatch().nsecsElapsed());
            const double ms = double(show.frames.constLast() - *show.frameAfter(standing)) / 1e6;
            (limited ? framesLimited : frames).samples.append(double(count));
            (limited ? lengthLimited : length).samples.append(ms);
        }
        return {frames, framesLimited, length, lengthLimited};
    }

    // A 200-line message to its painted frame, at Qt's first flush and on the
    // X server, the display and the floor taking turns, each sample without
    // and then with the limit.
    QList<Series> message(int runs)
    {
        constexpr int lines = 200;
        limitBoth(std::nullopt);
        sendToBoth(display(CustomerDisplayState::startPayment, basket(lines, {}, 0)));
        m_display.program->settle(500);
        m_floor.program->settle(500);
        Series unlimited{u"slow till: 200-line startPayment message to painted frame"_s, u"ms"_s, {}, {}, {}};
        Series limited{u"slow till: 200-line startPayment message to painted frame on a quarter core"_s, u"ms"_s,
                       {}, {}, unlimited.name};
        Series onScreen{u"slow till: 200-line startPayment message to new total on the X server (pixel poll)"_s,
                        u"ms"_s, {}, {}, {}};
        Series onScreenLimited{
            u"slow till: 200-line startPayment message to new total on the X server on a quarter core"_s, u"ms"_s, {},
            {}, onScreen.name};
        for (int i = 1; i <= runs; ++i) {
            for (const bool limit : {false, true}) {
                limitBoth(limit ? std::optional<int>(quarterCoreQuotaUs) : std::nullopt);
                const QByteArray message = display(CustomerDisplayState::startPayment, basket(lines, {}, 2 * i + limit));
                const MessageTiming ours = sendAndTime(m_display, message);
                const MessageTiming floor = sendAndTime(m_floor, message);
                Series &flushed = limit ? limited : unlimited;
                flushed.samples.append(ours.flushMs);
                flushed.floor.append(floor.flushMs);
                Series &shown = limit ? onScreenLimited : onScreen;
                shown.samples.append(ours.onScreenMs);
                shown.floor.append(floor.onScreenMs);
            }
        }
        limitBoth(std::nullopt);
        return {unlimited, limited, onScreen, onScreenLimited};
    }

private:
    void connect(Contender &contender, const QString &name, const char *executable, int screen)
    {
        contender.screen = screen;
        contender.program = std::make_unique<WatchedProgram>(name, QString::fromUtf8(executable),
                                                             m_x.displayName() + u'.' + QString::number(screen));
        contender.group->startInside(contender.program->process, {u"-geometry"_s, u"1920x1080+0+0"_s});
        if (!waitUntil(contender.program->process, [&] { return m_pointOfSale.hasPendingConnections(); }, longWaitMs))
            throw contender.program->failure(u"did not connect to 127.0.0.1:4567 within %1 s"_s.arg(longWaitMs / 1000));
        contender.link = m_pointOfSale.nextPendingConnection();
        contender.link->write(configuration());
    }

    void limitBoth(std::optional<int> quotaUs)
    {
        m_display.group->limit(quotaUs);
        m_floor.group->limit(quotaUs);
    }

    void sendToBoth(const QByteArray &message)
    {
        m_display.link->write(message);
        m_floor.link->write(message);
    }

    MessageTiming sendAndTime(Contender &contender, const QByteArray &message)
    {
        return timeMessage(*contender.program, contender.link, m_x.displayName(), contender.screen, message,
                           u"a 200-line message"_s);
    }

    XvfbServer m_x;
    QTcpServer m_pointOfSale;
    Contender m_display;
    Contender m_floor;
};

int writeResults(const QString &path, const QList<Series> &results)
{
    const QByteArray json = toJson(results);
    if (path.isEmpty()) {
        QTextStream(stdout) << json;
        return 0;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size()) {
        QTextStream(stderr) << "bench_slow_till: cannot write " << path << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The harness paints the store pictures in memory; it shows no window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    stopwatch().start();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Measures the display program and the floor of its stack on a quarter of one core (a CPU cgroup)."_s);
    parser.addHelpOption();
    const QCommandLineOption slidesOption(u"slides"_s, u"Slides measured with and without the limit, each."_s, u"N"_s,
                                          u"6"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"Samples of the message figure, with and without the limit, each."_s,
                                        u"N"_s, u"15"_s);
    const QCommandLineOption jsonOption(u"json"_s, u"Write the samples as JSON to FILE."_s, u"FILE"_s);
    const QCommandLineOption logOption(u"log"_s, u"Write both programs' logs to FILE."_s, u"FILE"_s);
    parser.addOptions({slidesOption, runsOption, jsonOption, logOption});
    parser.process(application);
    const int slides = std::clamp(parser.value(slidesOption).toInt(), 1, 100);
    const int runs = std::clamp(parser.value(runsOption).toInt(), 1, 1000);
    const QString json = parser.value(jsonOption);

    if (::geteuid() != 0) {
        QTextStream(stdout) << "bench_slow_till: skipped: making a CPU-limited cgroup needs root" << Qt::endl;
        return writeResults(json, {});
    }
    // Named after this run, so that two runs never share a group.
    const QString prefix = u"kivo-slow-till-%1-"_s.arg(QCoreApplication::applicationPid());
    auto displayGroup = CpuGroup::make(prefix + u"display"_s);
    if (auto *reason = std::get_if<QString>(&displayGroup)) {
        QTextStream(stdout) << "bench_slow_till: skipped: " << *reason << Qt::endl;
        return writeResults(json, {});
    }
    auto floorGroup = CpuGroup::make(prefix + u"floor"_s);
    if (auto *reason = std::get_if<QString>(&floorGroup)) {
        QTextStream(stdout) << "bench_slow_till: skipped: " << *reason << Qt::endl;
        return writeResults(json, {});
    }

    QFile log(parser.value(logOption));
    if (parser.isSet(logOption)) {
        if (!log.open(QIODevice::WriteOnly | QIODevice::Text)) {
            QTextStream(stderr) << "bench_slow_till: cannot write " << log.fileName() << Qt::endl;
            return 1;
        }
        logFile() = std::make_unique<QTextStream>(&log);
    }

    QList<Series> results;
    try {
        SlowTill till(std::move(std::get<std::unique_ptr<CpuGroup>>(displayGroup)),
                      std::move(std::get<std::unique_ptr<CpuGroup>>(floorGroup)));
        till.start();
        results.append(till.slideshow(slides));
        results.append(till.message(runs));
    } catch (const Failure &failure) {
        QTextStream(stderr) << "bench_slow_till: " << logText(failure.message, 1000) << Qt::endl;
        return 1;
    }
    return writeResults(json, results);
}

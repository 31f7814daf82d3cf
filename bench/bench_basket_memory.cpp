// The display's resident memory around one very large basket: the whole shell
// in this process (link, framing, reading, screen, basket widgets), fed by a
// loopback point-of-sale in the same process, offscreen at 1920x1080. It
// reads /proc/self/statm at the start, with a 50,000-line basket on screen
// (and the peak, VmHWM, that the basket caused), and 3 s after a 1-line
// basket has taken its place; the 50,000/1 round runs three times. What the
// large basket costs is also given on its own: the RSS with it shown less
// the RSS at the start, with the 1-line basket of an otherwise empty display.
//
// The harness builds both messages before the start figure and keeps them
// (the large one is 15 MiB), so they count in every figure alike; what the
// building left freed is handed back before that figure, so that it is not
// counted as the display's.
//
//   bench_basket_memory [--json FILE]

#include "bench/realistic_message.h"
#include "kivo_customerapp/customer_display.h"
#include "kivo_customerapp/platform/freed_memory.h"
#include "tests/support/shell_fixture.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <chrono>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int largeBasketLines = 50000;
constexpr int rounds = 3;
constexpr int waitMs = 120000;

// The test data's order with `lines` lines, as a payment screen: basket and
// QR code, no pictures to fetch.
QByteArray paymentMessage(std::size_t lines)
{
    kivo_json::Json message = kivo_json::Json::parse(messageWithLines(lines));
    message["state"] = "startPayment";
    return QByteArray::fromStdString(message.dump()) + '\n';
}

double residentMiB()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const double pages = statm.readAll().split(' ').value(1).toDouble();
    return pages * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakResidentMiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// "5" sets the peak back to the present.
void resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `app` has built a screen, or the time is up.
bool awaitRebuild(MyApp &app)
{
    QEventLoop loop;
    QObject::connect(&app, &MyApp::rebuilt, &loop, &QEventLoop::quit);
    QTimer::singleShot(waitMs, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

struct Series
{
    QString name;
    QList<double> samples;
};

QByteArray toJson(const QList<Series> &all)
{
    kivo_json::Json benchmarks = kivo_json::Json::array();
    for (const Series &series : all) {
        kivo_json::Json samples = kivo_json::Json::array();
        for (double sample : series.samples)
            samples.push_back(sample);
        benchmarks.push_back({{"name", series.name.toStdString()}, {"unit", "MiB"}, {"samples", samples}});
    }
    return QByteArray::fromStdString(kivo_json::Json{{"benchmarks", benchmarks}}.dump(2)) + '\n';
}

int fail(const QString &message)
{
    QTextStream(stderr) << "bench_basket_memory: " << message << Qt::endl;
    return 1;
}

void discardMessages(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Resident memory of the display around a 50,000-line basket."_s);
    parser.addHelpOption();
    const QCommandLineOption jsonOption(u"json"_s, u"Write the samples as JSON to FILE."_s, u"FILE"_s);
    parser.addOption(jsonOption);
    parser.process(application);
    // The display logs every message; printing is not what is measured.
    qInstallMessageHandler(discardMessages);

    const QByteArray large = paymentMessage(largeBasketLines);
    const QByteArray small = paymentMessage(1);
    returnFreedMemory();

    // The point-of-sale end of the link is the fixture's loopback server.
    ShellFixture shell;
    if (!shell.isValid())
        return fail(shell.errorString());
    MyApp &app = shell.app();
    app.start();
    app.window()->resize(1920, 1080);
    app.window()->show();
    QTcpSocket *link = shell.awaitConnection(std::chrono::milliseconds(waitMs));
    if (!link)
        return fail(u"the display did not connect"_s);
    link->write(R"({"state":"unknown","app_language_code":"en","app_language_country":"US"})"
                "\n");
    link->write(small);
    if (!awaitRebuild(app))
        return fail(u"no screen for the first basket"_s);
    spinFor(1000);

    Series start{u"basket memory: RSS at the start (1-line basket)"_s, {residentMiB()}};
    Series shown{u"basket memory: RSS with a 50,000-line basket shown"_s, {}};
    Series peak{u"basket memory: peak RSS of a 50,000-line basket"_s, {}};
    Series after{u"basket memory: RSS 3 s after a 1-line basket replaced it"_s, {}};
    Series cost{u"basket memory: a 50,000-line basket shown, RSS over the start's"_s, {}};
    for (int round = 0; round < rounds; ++round) {
        resetPeak();
        link->write(large);
        if (!awaitRebuild(app))
            return fail(u"no screen for the 50,000-line basket"_s);
        spinFor(500); // painted
        shown.samples.append(residentMiB());
        cost.samples.append(shown.samples.constLast() - start.samples.constFirst());
        peak.samples.append(peakResidentMiB());
        link->write(small);
        if (!awaitRebuild(app))
            return fail(u"no screen for the 1-line basket"_s);
        spinFor(3000);
        after.samples.append(residentMiB());
    }

    const QByteArray json = toJson({start, shown, cost, peak, after});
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

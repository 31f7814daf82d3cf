#include "bench/e2e/e2e_programs.h"

#include "kivo_customerapp/core/log_text.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace bench {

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

WatchedProgram::WatchedProgram(QString name, const QString &executable, const QString &displayName)
    : name(std::move(name))
    , process(executable, displayName)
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

WatchedProgram::~WatchedProgram()
{
    process.stop();
}

std::optional<qint64> WatchedProgram::frameAfter(qint64 since) const
{
    const auto it = std::find_if(frames.begin(), frames.end(), [since](qint64 t) { return t >= since; });
    return it == frames.end() ? std::nullopt : std::optional<qint64>(*it);
}

qsizetype WatchedProgram::framesBetween(qint64 from, qint64 to) const
{
    return std::count_if(frames.begin(), frames.end(), [&](qint64 t) { return t >= from && t < to; });
}

double WatchedProgram::frameDelayMs(qint64 since, const QString &after)
{
    if (!waitUntil(process, [&] { return frameAfter(since).has_value(); }, longWaitMs))
        throw failure(u"painted no frame within %1 s after %2"_s.arg(longWaitMs / 1000).arg(after));
    return double(*frameAfter(since) - since) / 1e6;
}

void WatchedProgram::settle(int quietMs)
{
    const bool quiet = waitUntil(process, [&] {
        const qint64 last = frames.isEmpty() ? 0 : frames.constLast();
        return stopwatch().nsecsElapsed() - last > qint64(quietMs) * 1000000;
    }, longWaitMs);
    if (!quiet)
        throw failure(u"did not come to rest within %1 s"_s.arg(longWaitMs / 1000));
}

Failure WatchedProgram::failure(const QString &what)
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

// A thread that ended between the two readings takes its whole time with it:
// a plain difference of the sums would count that time as spent backwards (or
// hide the others' work), so each thread is set against itself and one that
// started in between counts from zero.
std::optional<qint64> cpuTimeSpentNs(const QHash<QString, qint64> &before, const QHash<QString, qint64> &after)
{
    if (before.isEmpty() || after.isEmpty())
        return std::nullopt;
    qint64 spent = 0;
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
    const double elapsed = double(stopwatch().nsecsElapsed() - start);
    QList<std::optional<double>> percent;
    for (qsizetype i = 0; i < pids.size(); ++i) {
        const std::optional<qint64> spent = cpuTimeSpentNs(before.at(i), threadCpuTimesNs(pids.at(i)));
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

namespace {

Json samplesJson(const QList<double> &samples)
{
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
        if (!series.floor.isEmpty())
            entry["floor"] = samplesJson(series.floor);
        if (!series.per.isEmpty())
            entry["per"] = series.per.toStdString();
        benchmarks.push_back(entry);
    }
    return QByteArray::fromStdString(Json{{"benchmarks", benchmarks}}.dump(2)) + '\n';
}

} // namespace bench

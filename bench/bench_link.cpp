// The link: bytes written by a loopback server until the manager has read the
// message and emitted changed(), and the framing of a long stream alone.

#include "bench/realistic_message.h"
#include "kivo_customerapp/link/message_framer.h"
#include "kivo_customerapp/server_app_manager.h"
#include "tests/support/fake_autostart_entry.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values.at(index);
}

void messageToChanged(benchmark::State &state)
{
    const QByteArray message = QByteArray::fromStdString(messageWithLines(static_cast<std::size_t>(state.range(0))));
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    // The messages ask nothing of autostart; the fake touches nothing anyway.
    ServerAppManager manager(std::make_unique<FakeAutostartEntry>(), server.serverPort());
    QEventLoop loop;
    QObject::connect(&manager, &ServerAppManager::changed, &loop, &QEventLoop::quit);
    manager.connect();
    loop.exec(); // connected
    if (!server.hasPendingConnections() && !server.waitForNewConnection(10000)) {
        state.SkipWithError("no connection");
        return;
    }
    QTcpSocket *peer = server.nextPendingConnection();

    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        peer->write(message);
        peer->flush();
        loop.exec(); // until changed()
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * message.size());
    state.counters["bytes"] = static_cast<double>(message.size());
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}

// Framing only: a newline-delimited stream of messages, handed over in reads
// of 64 KiB as a socket would.
void framing(benchmark::State &state)
{
    const QByteArray message = QByteArray::fromStdString(messageWithLines(static_cast<std::size_t>(state.range(0))));
    QByteArray stream;
    while (stream.size() < 8 * 1024 * 1024)
        stream += message + '\n';
    constexpr qsizetype readSize = 64 * 1024;

    std::int64_t values = 0;
    for (auto _ : state) {
        MessageFramer framer;
        for (qsizetype offset = 0; offset < stream.size(); offset += readSize) {
            framer.append(QByteArrayView(stream).sliced(offset, std::min(readSize, stream.size() - offset)));
            while (const std::optional<MessageFramer::Frame> frame = framer.next()) {
                benchmark::DoNotOptimize(frame->bytes.constData());
                ++values;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * stream.size());
    state.counters["messages"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
}

void discardMessages(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

BENCHMARK(messageToChanged)->Arg(20)->Arg(500)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(framing)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The manager logs every message; formatting stays in the measurement,
    // printing to the terminal does not.
    qInstallMessageHandler(discardMessages);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

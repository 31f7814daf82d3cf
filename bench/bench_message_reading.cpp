// Reading one display message from the bytes the point-of-sale application
// sends: JSON parsing plus the records' fromJson.

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

Json orderFile()
{
    const std::string path = KIVO_TEST_DATA_DIR "/order_message.json";
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    std::stringstream text;
    text << file.rdbuf();
    return Json::parse(text.str());
}

// The realistic order with its lines repeated to `lineCount` lines, each
// with an id of its own, written as compactly as the sender writes it.
std::string messageWithLines(std::size_t lineCount)
{
    Json message = orderFile();
    Json &models = message["update_basket_payload"]["basket"]["models"];
    const Json lines = models;
    models = Json::array();
    for (std::size_t i = 0; i < lineCount; ++i) {
        Json line = lines.at(i % lines.size());
        line["id"] = static_cast<std::int64_t>(1000 + i);
        models.push_back(std::move(line));
    }
    return message.dump();
}

void readMessage(benchmark::State &state)
{
    const std::string bytes = messageWithLines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        CustomerDisplayMessage message = CustomerDisplayMessage::fromJson(Json::parse(bytes));
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// The two halves apart, to see where the time goes.
void parseOnly(benchmark::State &state)
{
    const std::string bytes = messageWithLines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Json json = Json::parse(bytes);
        benchmark::DoNotOptimize(json);
    }
}

void recordsOnly(benchmark::State &state)
{
    const Json json = Json::parse(messageWithLines(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        CustomerDisplayMessage message = CustomerDisplayMessage::fromJson(json);
        benchmark::DoNotOptimize(message);
    }
}

} // namespace

BENCHMARK(readMessage)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseOnly)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(recordsOnly)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

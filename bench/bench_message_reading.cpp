// Reading one display message from the bytes the point-of-sale application
// sends: JSON parsing plus the records' fromJson.

#include "bench/realistic_message.h"
#include "kivo_json/src/json_parse.h"
#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <benchmark/benchmark.h>

using namespace kivo_json;
using namespace rivezivav_common;

namespace {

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

// One object of N keys, as a hostile peer could send: the time per key must
// stay flat as N grows.
void parseManyKeys(benchmark::State &state)
{
    std::string bytes = "{";
    for (std::int64_t i = 0; i < state.range(0); ++i)
        bytes += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    bytes += "}";
    for (auto _ : state) {
        Json json = parseJson(bytes);
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(parseManyKeys)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(readMessage)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseOnly)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(recordsOnly)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

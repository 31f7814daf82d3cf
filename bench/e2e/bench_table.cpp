// Prints one table of benchmark results: the Google Benchmark JSON files
// (--benchmark_format=json with repetitions) and the sample files of
// bench_e2e, each row with its median and range.
//
//   bench_table FILE.json...

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

struct Row
{
    std::string name;
    std::string unit;
    std::vector<double> samples;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::string number(double value)
{
    char text[32];
    const double magnitude = std::abs(value);
    std::snprintf(text, sizeof text, magnitude >= 100 ? "%.0f" : magnitude >= 10 ? "%.1f" : magnitude >= 1 ? "%.2f" : "%.3f", value);
    return text;
}

// Google Benchmark: one row per run name, its samples the repetitions.
void addGoogleBenchmark(const Json &document, const std::string &source, std::vector<Row> &rows)
{
    std::map<std::string, std::size_t> index;
    for (const Json &entry : document.at("benchmarks")) {
        if (entry.value("run_type", "iteration") != "iteration" || entry.contains("error_occurred"))
            continue;
        const std::string name = source + ": " + entry.value("run_name", entry.value("name", "?"));
        auto [it, isNew] = index.try_emplace(name, rows.size());
        if (isNew)
            rows.push_back(Row{name, entry.value("time_unit", "ns"), {}});
        rows[it->second].samples.push_back(entry.value("real_time", 0.0));
    }
}

void addSamples(const Json &document, std::vector<Row> &rows)
{
    for (const Json &entry : document.at("benchmarks"))
        rows.push_back(Row{entry.at("name"), entry.at("unit"), entry.at("samples").get<std::vector<double>>()});
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<Row> rows;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i]);
        const Json document = Json::parse(file, nullptr, false);
        if (!document.is_object() || !document.contains("benchmarks")) {
            // A benchmark that crashed may leave half a file; the others still count.
            std::fprintf(stderr, "bench_table: %s holds no benchmark results\n", argv[i]);
            continue;
        }
        std::string source = argv[i];
        source = source.substr(source.find_last_of('/') + 1);
        source = source.substr(0, source.find('.'));
        if (document.contains("context"))
            addGoogleBenchmark(document, source, rows);
        else
            addSamples(document, rows);
    }

    std::size_t width = 9;
    for (const Row &row : rows)
        width = std::max(width, row.name.size());
    std::printf("%-*s  %10s  %-21s  %-6s  %s\n", int(width), "benchmark", "median", "min - max", "unit", "n");
    std::printf("%s\n", std::string(width + 52, '-').c_str());
    for (const Row &row : rows) {
        if (row.samples.empty()) {
            std::printf("%-*s  %10s\n", int(width), row.name.c_str(), "no result");
            continue;
        }
        const auto [low, high] = std::minmax_element(row.samples.begin(), row.samples.end());
        const std::string range = number(*low) + " - " + number(*high);
        std::printf("%-*s  %10s  %-21s  %-6s  %zu\n", int(width), row.name.c_str(), number(median(row.samples)).c_str(),
                    range.c_str(), row.unit.c_str(), row.samples.size());
    }
    return 0;
}

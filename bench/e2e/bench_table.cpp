// Prints one table of benchmark results: the Google Benchmark JSON files
// (--benchmark_format=json with repetitions) and the sample files of
// bench_e2e, each row with its median and range and, where bench_e2e
// measured the floor of the stack doing the same, the floor's median and the
// ratio of the two. Rows that are also set against another row (the
// 2,000-line message against the 200-line one) follow below the table.
//
//   bench_table FILE.json...

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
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
    std::vector<double> floor; // the floor of the stack doing the same; may be empty
    std::string per;           // another row whose median this one is set against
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
            rows.push_back(Row{name, entry.value("time_unit", "ns"), {}, {}, {}});
        rows[it->second].samples.push_back(entry.value("real_time", 0.0));
    }
}

void addSamples(const Json &document, std::vector<Row> &rows)
{
    for (const Json &entry : document.at("benchmarks"))
        rows.push_back(Row{entry.at("name"), entry.at("unit"), entry.at("samples").get<std::vector<double>>(),
                           entry.value("floor", std::vector<double>{}), entry.value("per", std::string())});
}

// Google Benchmark writes NaN (the spread of a counter that is always 0)
// and Infinity as bare words, which JSON does not have; a file with one of
// them would lose all its rows. Outside strings they become null.
std::string withoutNonFiniteNumbers(std::istream &in)
{
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string result;
    result.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            result += c;
            if (c == '\\' && i + 1 < text.size())
                result += text[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        std::size_t length = 0;
        for (const char *word : {"-Infinity", "Infinity", "-NaN", "NaN", "-nan", "nan", "-inf", "inf"}) {
            if (text.compare(i, std::strlen(word), word) == 0) {
                length = std::strlen(word);
                break;
            }
        }
        if (length > 0) {
            result += "null";
            i += length - 1;
        } else {
            result += c;
        }
    }
    return result;
}

// "3.12 x", or "-" where the ratio means nothing (no samples, a zero floor).
std::string ratio(const std::vector<double> &numerator, const std::vector<double> &denominator)
{
    if (numerator.empty() || denominator.empty() || median(denominator) == 0.0)
        return "-";
    return number(median(numerator) / median(denominator)) + " x";
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<Row> rows;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i]);
        const Json document = Json::parse(withoutNonFiniteNumbers(file), nullptr, false);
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
    std::printf("%-*s  %10s  %-21s  %-6s  %3s  %10s  %8s\n", int(width), "benchmark", "median", "min - max", "unit", "n",
                "floor", "ratio");
    std::printf("%s\n", std::string(width + 76, '-').c_str());
    for (const Row &row : rows) {
        if (row.samples.empty()) {
            std::printf("%-*s  %10s\n", int(width), row.name.c_str(), "no result");
            continue;
        }
        const auto [low, high] = std::minmax_element(row.samples.begin(), row.samples.end());
        const std::string range = number(*low) + " - " + number(*high);
        std::printf("%-*s  %10s  %-21s  %-6s  %3zu", int(width), row.name.c_str(), number(median(row.samples)).c_str(),
                    range.c_str(), row.unit.c_str(), row.samples.size());
        if (!row.floor.empty())
            std::printf("  %10s  %8s", number(median(row.floor)).c_str(), ratio(row.samples, row.floor).c_str());
        std::printf("\n");
    }

    bool first = true;
    for (const Row &row : rows) {
        const auto other = std::find_if(rows.begin(), rows.end(), [&](const Row &r) { return r.name == row.per; });
        if (row.per.empty() || other == rows.end())
            continue;
        if (first)
            std::printf("\n");
        first = false;
        std::printf("%s\n  against %s: display %s", row.name.c_str(), other->name.c_str(),
                    ratio(row.samples, other->samples).c_str());
        if (!row.floor.empty() && !other->floor.empty())
            std::printf(", floor %s", ratio(row.floor, other->floor).c_str());
        std::printf("\n");
    }
    return 0;
}

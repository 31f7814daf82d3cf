#pragma once

// The realistic order of the test data with its lines repeated to any count:
// the message the benchmarks send and read.

#include "kivo_json/src/kivo_json_impl.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

inline kivo_json::Json orderFile()
{
    const std::string path = KIVO_TEST_DATA_DIR "/order_message.json";
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    std::stringstream text;
    text << file.rdbuf();
    return kivo_json::Json::parse(text.str());
}

// `lineCount` lines, each with an id of its own, written as compactly as the
// sender writes it.
inline std::string messageWithLines(std::size_t lineCount)
{
    kivo_json::Json message = orderFile();
    kivo_json::Json &models = message["update_basket_payload"]["basket"]["models"];
    const kivo_json::Json lines = models;
    models = kivo_json::Json::array();
    for (std::size_t i = 0; i < lineCount; ++i) {
        kivo_json::Json line = lines.at(i % lines.size());
        line["id"] = static_cast<std::int64_t>(1000 + i);
        models.push_back(std::move(line));
    }
    return message.dump();
}

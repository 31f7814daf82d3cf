#pragma once

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One step of a scenario: wait `delay` after the previous message, then send
// `message`. A step with a `scene` name starts a screen worth showing (the
// demo saves a picture of each).
struct ScenarioStep
{
    std::chrono::milliseconds delay{0};
    std::string scene;
    rivezivav_common::CustomerDisplayMessage message;

    bool operator==(const ScenarioStep &) const = default;
};

// A scenario that cannot be read; the text names the source and the line.
class ScenarioError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Stands for the address of the simulator's picture server in scenario texts.
inline constexpr std::string_view imagesPlaceholder = "{{images}}";

// Parses `text` with the display's own reader (kivo_json::parseJson). Text
// that is not JSON throws ScenarioError "NAME: line L, column C: REASON" in
// plain words, its lines counted from `firstLine` (a line of a bigger file
// passes its number); nesting beyond the reader's limit throws ScenarioError
// too.
kivo_json::Json parseJsonText(std::string_view text, std::string_view sourceName, int firstLine);

// Reads a scenario in JSON Lines: one object a line with the keys "delay_ms"
// (optional, a whole number of milliseconds >= 0), "scene" (optional text) and
// "message" (the message, read as the display reads it). Blank lines are
// skipped. Throws ScenarioError "NAME: line N: REASON".
std::vector<ScenarioStep> readScenario(std::string_view text, std::string_view sourceName);

// The JSON Lines line of a step, without the line break; the message is
// written by its own toJson.
std::string scenarioLine(const ScenarioStep &step);

// The bytes the display receives for `message`: its JSON text with every
// occurrence of `placeholder` in a string replaced by `replacement`, and a
// line break that ends it.
std::string wireText(const rivezivav_common::CustomerDisplayMessage &message, std::string_view placeholder,
                     std::string_view replacement);

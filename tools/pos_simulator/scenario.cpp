/*
 * Turns scenario text into checked steps, and steps back into text. readScenario() cuts the text
 * into lines and gives each one that is not blank to readStep(), which parses it with
 * parseJsonText() and has the display's message class read the message; the first problem ends the
 * reading with a ScenarioError. The other way, scenarioLine() writes a step for a file with its
 * placeholders intact, while wireText() writes a message for the socket with them replaced.
 */
#include "tools/pos_simulator/scenario.h"

#include "kivo_json/src/json_parse.h"
#include "tools/pos_simulator/json_syntax.h"

#include <algorithm>
#include <array>

using namespace kivo_json;
using namespace rivezivav_common;

namespace {

// The error text in readStep() lists these keys too, so change both together.
constexpr std::array<std::string_view, 3> stepKeys = {"delay_ms", "scene", "message"};

[[noreturn]] void fail(std::string_view sourceName, int lineNumber, std::string_view what)
{
    throw ScenarioError(std::string(sourceName) + ": line " + std::to_string(lineNumber) + ": " + std::string(what));
}

bool isBlank(std::string_view line)
{
    // The carriage return counts as blank, so empty lines in a file with Windows line ends are
    // skipped too.
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

ScenarioStep readStep(std::string_view line, std::string_view sourceName, int lineNumber)
{
    const Json object = parseJsonText(line, sourceName, lineNumber);
    if (!object.is_object())
        fail(sourceName, lineNumber, "expected an object, found " + jsonKindName(object));
    // An unknown key is refused rather than ignored: a misspelt "delay" would otherwise pass
    // unnoticed as a delay of 0.
    for (const auto &[key, value] : object.items()) {
        if (std::find(stepKeys.begin(), stepKeys.end(), key) == stepKeys.end())
            fail(sourceName, lineNumber, "unknown key \"" + key + "\" (expected delay_ms, scene, message)");
    }

    ScenarioStep step;
    if (const auto it = object.find("delay_ms"); it != object.end()) {
        // Refuses -1, 1.5 and "100"; 1500.0 fails as well, being a floating-point number to the
        // parser.
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
            fail(sourceName, lineNumber, "\"delay_ms\" must be a whole number >= 0");
        step.delay = std::chrono::milliseconds(it->get<std::int64_t>());
    }
    if (const auto it = object.find("scene"); it != object.end()) {
        if (!it->is_string())
            fail(sourceName, lineNumber, "\"scene\" must be a text");
        step.scene = it->get<std::string>();
    }
    const auto message = object.find("message");
    if (message == object.end() || !message->is_object())
        fail(sourceName, lineNumber, "\"message\" must be an object");
    try {
        step.message = CustomerDisplayMessage::fromJson(*message);
    } catch (const std::exception &error) {
        fail(sourceName, lineNumber, std::string("the display would reject this message: ") + error.what());
    }
    return step;
}

void replaceInStrings(Json &value, std::string_view placeholder, std::string_view replacement)
{
    if (value.is_string()) {
        std::string &text = value.get_ref<std::string &>();
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + replacement.size()))
            text.replace(at, placeholder.size(), replacement);
    } else if (value.is_structured()) {
        // For an object this visits the values; keys are left alone.
        for (Json &element : value)
            replaceInStrings(element, placeholder, replacement);
    }
}

} // namespace

Json parseJsonText(std::string_view text, std::string_view sourceName, int firstLine)
{
    try {
        return parseJson(text);
    } catch (const JsonDepthError &error) {
        throw ScenarioError(std::string(sourceName) + ": " + error.what());
    } catch (const Json::parse_error &error) {
        // The parser's own text names the end of the token it gave up on, in
        // its terms; the reason is found again, at its start, in plain words.
        // Should the two ever disagree, the parser's place still holds.
        JsonSyntaxError problem{error.byte > 0 ? error.byte - 1 : 0, "not JSON"};
        if (std::optional<JsonSyntaxError> found = findJsonSyntaxError(text))
            problem = std::move(*found);
        const TextPosition at = textPosition(text, problem.offset);
        throw ScenarioError(std::string(sourceName) + ": line " + std::to_string(firstLine - 1 + at.line) + ", column "
                            + std::to_string(at.column) + ": " + problem.reason);
    }
}

std::vector<ScenarioStep> readScenario(std::string_view text, std::string_view sourceName)
{
    std::vector<ScenarioStep> steps;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line break takes all that is left, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Blank lines are counted too, so the numbers match those in an editor.
        ++lineNumber;
        if (!isBlank(line))
            steps.push_back(readStep(line, sourceName, lineNumber));
    }
    // A looping player relies on this: scheduleNext() goes back to the first cue without checking
    // that there is one.
    if (steps.empty())
        throw ScenarioError(std::string(sourceName) + ": holds no messages");
    return steps;
}

std::string scenarioLine(const ScenarioStep &step)
{
    Json object = Json::object();
    object["delay_ms"] = step.delay.count();
    if (!step.scene.empty())
        object["scene"] = step.scene;
    object["message"] = step.message.toJson();
    return object.dump();
}

std::string wireText(const CustomerDisplayMessage &message, std::string_view placeholder,
                     std::string_view replacement)
{
    Json object = message.toJson();
    if (!placeholder.empty())
        replaceInStrings(object, placeholder, replacement);
    // dump() without indentation writes a single line and escapes line breaks inside strings, so
    // the one added here is the only one in the bytes.
    return object.dump() + '\n';
}

#pragma once

// Parsing JSON text that comes from outside (the point-of-sale link, a later
// start's hand-over).
//
// nlohmann builds and copies values recursively, so a peer that nests deeply
// enough could overflow the stack; the text is therefore checked for its
// nesting before any value is built. Everything the JSON grammar allows is
// read: a number beyond the double range is an infinity (or zero), as the
// floating-point syntax of the readers has it, and an escaped lone surrogate
// decodes to U+FFFD.

#include "kivo_json/src/kivo_json_impl.h"

#include <stdexcept>
#include <string_view>

namespace kivo_json {

// The messages need fewer than ten levels; 64 leaves room and keeps every
// recursive walk of a value (copies, dump()) shallow.
inline constexpr int maxJsonDepth = 64;

// Arrays and objects nested deeper than the limit.
class JsonDepthError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Parses exactly one JSON value (white space around it allowed). Throws
// JsonDepthError, before any value is built, when arrays and objects nest
// deeper than `maxDepth`, and nlohmann's parse_error for text that is not
// JSON (invalid UTF-8 included).
Json parseJson(std::string_view text, int maxDepth = maxJsonDepth);

} // namespace kivo_json

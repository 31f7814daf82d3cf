#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Where and why a text is not JSON, in words a person editing the file
// understands ("missing comma"), rather than the parser's exception text,
// which names the end of the token it gave up on and its own token kinds.

struct JsonSyntaxError
{
    std::size_t offset = 0; // in bytes, at the start of what is wrong
    std::string reason;

    bool operator==(const JsonSyntaxError &) const = default;
};

// A place in a text: line and column from 1; columns count characters
// (UTF-8 sequences), a tab as one.
struct TextPosition
{
    int line = 1;
    int column = 1;

    bool operator==(const TextPosition &) const = default;
};

// The first syntax error of `text` read as one JSON value with white space
// around it, or nothing when it is one. Reads the text in one pass with an
// explicit stack, so deep nesting costs memory in proportion to the text,
// never stack frames. Quoted parts of the text in the reason are short and
// printable.
std::optional<JsonSyntaxError> findJsonSyntaxError(std::string_view text);

// The line and column of byte `offset` in `text` (an offset past the end is
// the end).
TextPosition textPosition(std::string_view text, std::size_t offset);


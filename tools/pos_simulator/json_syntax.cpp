/*
 * Finds the first place where a text breaks the JSON syntax and gives the reason in plain words,
 * without building any values. Reader goes through the text once: m_expect says what may come
 * next, and m_open holds the brackets still open, so nesting needs no recursion. Each step either
 * consumes a token and sets the next expectation, or ends the run with a byte offset and a reason.
 * textPosition() turns such an offset into a line and a column.
 */
#include "tools/pos_simulator/json_syntax.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// What the reader waits for next.
enum class Expect {
    value, // the whole text's value, or a member's after its ':'
    // Kept apart from element so that "[]" may close at once while "[1, ]" is an error; the two
    // member states differ in the same way.
    elementOrClose, // after '['
    element, // after a ',' in an array
    memberOrClose, // after '{'
    member, // after a ',' in an object
    colon,
    commaOrClose,
    end,
};

constexpr std::size_t shownWordLimit = 16;

// Just the four characters JSON allows between tokens. std::isspace would also accept a form feed
// and a vertical tab.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isWordChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Tells a forgotten comma from a stray character. Letters and the single quote count although they
// may not start a valid value, so "[1 x]" is answered with the missing comma.
bool startsValue(char c)
{
    return c == '"' || c == '{' || c == '[' || c == '-' || isDigit(c) || isLetter(c) || c == '\'';
}

// A character for a reason: printable ASCII in quotes, anything else as its
// byte, so that no reason carries a control character or a broken sequence.
std::string shown(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // The space is left out as well and shows as byte 0x20, since it would be hard to see between
    // quotes.
    if (byte > 0x20 && byte < 0x7f)
        return std::string{'\'', c, '\''};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "byte 0x%02X", unsigned(byte));
    return buffer;
}

// The length of the well-formed UTF-8 sequence (RFC 3629: no overlong forms,
// no surrogates, nothing beyond U+10FFFF) that starts at `i`, or 0.
std::size_t utf8Length(std::string_view text, std::size_t i)
{
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF; // the range of the first continuation byte
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII characters, so the two-byte leads
    // begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a byte below 0xA0 would be an overlong form; after 0xED one above 0x9F would
        // be a surrogate, as in ED A0 80 for U+D800.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0 a byte below 0x90 would be an overlong form; after 0xF4 one above 0x8F would
        // lie beyond U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text gives 0 and is not
    // read past the end.
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

// Holds only a view, so the text must outlive the reader. The position moves forward and is not
// reset, so one reader serves one run.
class Reader
{
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Returns nullopt when the text is exactly one JSON value. Space is skipped only between
    // tokens, as strings are consumed whole inside a step. Every step without an error moves m_at
    // forward, which is what ends the loop.
    std::optional<JsonSyntaxError> run()
    {
        for (;;) {
            while (m_at < m_text.size() && isSpace(m_text[m_at]))
                ++m_at;
            if (m_at == m_text.size())
                return _atEnd();
            if (std::optional<JsonSyntaxError> problem = _step(m_text[m_at]))
                return problem;
        }
    }

private:
    // Reports the current position. Where the start of a token is the better place, the methods
    // build the error themselves from a saved start.
    JsonSyntaxError _error(std::string reason) const { return JsonSyntaxError{m_at, std::move(reason)}; }

    std::optional<JsonSyntaxError> _atEnd() const
    {
        if (m_expect == Expect::end)
            return std::nullopt;
        // With nothing open and no value finished, the text held nothing but space, or nothing at
        // all.
        if (m_open.empty())
            return _error("no JSON value: the text is empty");
        // The innermost open bracket decides: in "{"a": [1, 2]" the array is already closed, so
        // the object is named.
        return _error(m_open.back() == '{' ? "the text ends inside an object: missing '}'"
                                           : "the text ends inside an array: missing ']'");
    }

    std::optional<JsonSyntaxError> _step(char c)
    {
        switch (m_expect) {
        case Expect::end:
            return _error("more text after the JSON value");
        case Expect::colon:
            if (c != ':')
                return _error("missing colon after the key");
            ++m_at;
            m_expect = Expect::value;
            return std::nullopt;
        case Expect::memberOrClose:
        case Expect::member:
            return _key(c);
        case Expect::commaOrClose:
            if (c == ',') {
                ++m_at;
                // m_open is not empty here, because commaOrClose is set only while a bracket is
                // open.
                m_expect = m_open.back() == '{' ? Expect::member : Expect::element;
                return std::nullopt;
            }
            if (c == '}' || c == ']')
                return _close(c);
            if (startsValue(c))
                return _error("missing comma");
            return _error("unexpected " + shown(c));
        case Expect::value:
        case Expect::elementOrClose:
        case Expect::element:
            return _value(c);
        }
        return std::nullopt;
    }

    std::optional<JsonSyntaxError> _key(char c)
    {
        if (c == '"') {
            if (std::optional<JsonSyntaxError> problem = _string())
                return problem;
            m_expect = Expect::colon;
            return std::nullopt;
        }
        // A closing brace is fine straight after the opening one. After a comma the state is
        // member, and the next test reports that comma.
        if (c == '}' && m_expect == Expect::memberOrClose)
            return _close(c);
        if (c == '}')
            return _error("comma before '}': nothing may follow the last member");
        if (c == ',')
            return _error("missing key before ','");
        if (c == '\'')
            return _error("single quotes: keys take double quotes");
        if (isWordChar(c))
            return _error("key without double quotes");
        return _error("unexpected " + shown(c) + " where a key in double quotes should be");
    }

    // Consumes a whole string, number or word, but only the opening bracket of an object or array;
    // the steps that follow read the contents.
    std::optional<JsonSyntaxError> _value(char c)
    {
        if (c == ']' && m_expect == Expect::elementOrClose)
            return _close(c);
        if (c == '}' || c == ']' || c == ',') {
            // At the top level there is no bracket to close and no list to continue, so the
            // character is simply unexpected.
            if (m_open.empty())
                return _error("unexpected " + shown(c));
            // "[1, ]" gets the reason about the comma, while "[1,,2]" and an object member without
            // a value get the one below.
            if (m_expect == Expect::element && c != ',')
                return _error("comma before " + shown(c) + ": nothing may follow the last element");
            return _error("missing value before " + shown(c));
        }
        if (c == '\'')
            return _error("single quotes: strings take double quotes");
        if (c == '"') {
            if (std::optional<JsonSyntaxError> problem = _string())
                return problem;
        } else if (c == '{' || c == '[') {
            m_open.push_back(c);
            ++m_at;
            m_expect = c == '{' ? Expect::memberOrClose : Expect::elementOrClose;
            // Returns before the shared end of this method, as the value is not finished yet;
            // _close() sets the state that follows it.
            return std::nullopt;
        } else if (c == '-' || isDigit(c)) {
            if (std::optional<JsonSyntaxError> problem = _number())
                return problem;
        } else if (isLetter(c)) {
            if (std::optional<JsonSyntaxError> problem = _word())
                return problem;
        } else {
            return _error("unexpected " + shown(c));
        }
        m_expect = m_open.empty() ? Expect::end : Expect::commaOrClose;
        return std::nullopt;
    }

    // Needs an open bracket, which each of the states leading here guarantees. A wrong closer is
    // reported and not consumed.
    std::optional<JsonSyntaxError> _close(char c)
    {
        const bool object = m_open.back() == '{';
        const char closer = object ? '}' : ']';
        if (c != closer)
            return _error(shown(c) + " where " + shown(closer) + " should close the " + (object ? "object" : "array"));
        m_open.pop_back();
        ++m_at;
        m_expect = m_open.empty() ? Expect::end : Expect::commaOrClose;
        return std::nullopt;
    }

    // A string from its opening quote at m_at; leaves m_at after the closing one.
    std::optional<JsonSyntaxError> _string()
    {
        const std::size_t start = m_at;
        ++m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"') {
                ++m_at;
                return std::nullopt;
            }
            if (c == '\\') {
                // A backslash as the last character has nothing after it to look at, so it counts
                // as a string that is not closed.
                if (m_at + 1 == m_text.size())
                    break;
                const char escaped = m_text[m_at + 1];
                if (escaped == 'u') {
                    // The escape takes six characters: the backslash, the u and four digits. The
                    // length is tested first so that the iterators stay inside the text.
                    if (m_at + 6 > m_text.size() || !std::all_of(m_text.begin() + m_at + 2, m_text.begin() + m_at + 6, isHexDigit))
                        return _error("\\u without four hex digits");
                    m_at += 6;
                    continue;
                }
                if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos)
                    return _error("unknown escape: a backslash goes before one of \" \\ / b f n r t u, not "
                                  + shown(escaped));
                // Skips both characters at once, so that an escaped quote does not end the string
                // and an escaped backslash does not escape what follows.
                m_at += 2;
                continue;
            }
            // Comes before the general test for control characters to give this common mistake a
            // reason of its own; a raw tab gets the general one.
            if (c == '\n')
                return _error("line break inside a string (written \\n)");
            if (byte < 0x20)
                return _error("control character (" + shown(c) + ") inside a string");
            const std::size_t length = utf8Length(m_text, m_at);
            if (length == 0)
                return _error("not UTF-8 (" + shown(c) + ")");
            // Moves by whole characters, so a bad sequence is reported at its first byte.
            m_at += length;
        }
        return JsonSyntaxError{start, "string without its closing '\"'"};
    }

    // Follows the JSON grammar: an optional minus, whole digits, then an optional fraction and
    // exponent. Every error points at the start of the number and not at the character that broke
    // it.
    std::optional<JsonSyntaxError> _number()
    {
        const std::size_t start = m_at;
        const auto digitAt = [this] { return m_at < m_text.size() && isDigit(m_text[m_at]); };
        const auto skipDigits = [&] {
            while (digitAt())
                ++m_at;
        };
        if (m_text[m_at] == '-')
            ++m_at;
        if (!digitAt())
            return JsonSyntaxError{start, "number without digits after '-'"};
        // A zero must stand alone before the fraction or exponent: "0", "-0.5" and "0e1" pass,
        // "007" does not.
        if (m_text[m_at] == '0') {
            ++m_at;
            if (digitAt())
                return JsonSyntaxError{start, "number with a leading zero"};
        } else {
            skipDigits();
        }
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (!digitAt())
                return JsonSyntaxError{start, "number without digits after '.'"};
            skipDigits();
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            if (!digitAt())
                return JsonSyntaxError{start, "number without digits in its exponent"};
            skipDigits();
        }
        // Catches what is glued to a number, such as "12px", "0x10" or "1.2.3". In "[1-2]" the
        // number ends before the minus, and the next step reports a missing comma.
        if (m_at < m_text.size() && (isWordChar(m_text[m_at]) || m_text[m_at] == '.'))
            return JsonSyntaxError{start, "malformed number"};
        return std::nullopt;
    }

    std::optional<JsonSyntaxError> _word()
    {
        const std::size_t start = m_at;
        // Takes digits and underscores too, so "true1" is reported as one unknown word and not as
        // true followed by something else.
        while (m_at < m_text.size() && isWordChar(m_text[m_at]))
            ++m_at;
        const std::string_view word = m_text.substr(start, m_at - start);
        if (word == "true" || word == "false" || word == "null")
            return std::nullopt;
        // Cuts a long word to 16 characters and three dots. Words are plain ASCII, so the cut
        // cannot split a character.
        const std::string quoted = word.size() > shownWordLimit ? std::string(word.substr(0, shownWordLimit)) + "..."
                                                                : std::string(word);
        return JsonSyntaxError{start, "unknown word '" + quoted + "' (the words are true, false and null; strings take double quotes)"};
    }

    std::string_view m_text;
    // A byte offset, at most the size of the text; errors carry it, or an earlier one, as their
    // place.
    std::size_t m_at = 0;
    // Becomes end only when a value is complete and m_open is empty.
    Expect m_expect = Expect::value;
    std::vector<char> m_open; // '{' or '[' of every object and array not yet closed
};

} // namespace

std::optional<JsonSyntaxError> findJsonSyntaxError(std::string_view text)
{
    return Reader(text).run();
}

// Counts characters, not bytes: with one two-byte ñ earlier on the line, offset 22 is column 22
// and not 23. An offset past the end is taken as the end, and a carriage return counts as a
// column.
TextPosition textPosition(std::string_view text, std::size_t offset)
{
    TextPosition position;
    const std::size_t end = std::min(offset, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) { // not a continuation byte
            ++position.column;
        }
    }
    return position;
}

#include "kivo_json/src/json_parse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivo_json {

namespace {

// A number token that lies beyond the double range, counted among all number
// tokens of the text in their order.
struct Infinity
{
    std::size_t ordinal;
    bool negative;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNumberChar(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of a "\uXXXX" escape at `pos`, or -1 when there is none.
int escapedCodeUnit(std::string_view text, std::size_t pos)
{
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// What nlohmann would refuse although the grammar allows it, found in one
// pass over the text together with the nesting depth.
class Prescan
{
public:
    Prescan(std::string_view text, int maxDepth)
        : m_text(text)
    {
        run(maxDepth);
    }

    // The text to parse: the original, or a copy in which every lone
    // surrogate escape reads \ufffd and every number beyond the double range
    // reads 0 (padded with blanks, so that error positions stay true).
    std::string_view text() const { return m_rewritten ? std::string_view(m_copy) : m_text; }
    const std::vector<Infinity> &infinities() const { return m_infinities; }

private:
    void run(int maxDepth)
    {
        const std::size_t size = m_text.size();
        std::size_t numbers = 0;
        int depth = 0;
        std::size_t i = 0;
        while (i < size) {
            const char c = m_text[i];
            if (c == '"') {
                i = skipString(i + 1);
            } else if (c == '[' || c == '{') {
                if (++depth > maxDepth)
                    throw JsonDepthError("nested deeper than " + std::to_string(maxDepth) + " levels");
                ++i;
            } else if (c == ']' || c == '}') {
                --depth; // unbalanced text is the parser's to reject
                ++i;
            } else if (c == '-' || isDigit(c)) {
                const std::size_t start = i;
                bool exponent = false;
                while (i < size && isNumberChar(m_text[i])) {
                    exponent = exponent || m_text[i] == 'e' || m_text[i] == 'E';
                    ++i;
                }
                const std::size_t ordinal = numbers++;
                // Only an exponent or some 300 digits can leave the double range.
                if (exponent || i - start > 300)
                    checkRange(start, i - start, ordinal);
            } else if (isLetter(c)) {
                // true, false, null (or a word the parser rejects): no number in it.
                while (i < size && (isLetter(m_text[i]) || isDigit(m_text[i])))
                    ++i;
            } else {
                ++i;
            }
        }
    }

    // Returns the position after the closing quote of a string whose content
    // starts at `i`.
    std::size_t skipString(std::size_t i)
    {
        const std::size_t size = m_text.size();
        while (i < size && m_text[i] != '"') {
            if (m_text[i] != '\\') {
                ++i;
                continue;
            }
            const int unit = escapedCodeUnit(m_text, i);
            if (isHighSurrogate(unit) && isLowSurrogate(escapedCodeUnit(m_text, i + 6))) {
                i += 12;
            } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
                replace(i, "\\ufffd");
                i += 6;
            } else {
                i += 2;
            }
        }
        return i + 1;
    }

    void checkRange(std::size_t start, std::size_t length, std::size_t ordinal)
    {
        const std::optional<double> value = parseFloatingPoint(m_text.substr(start, length));
        if (!value || !std::isinf(*value))
            return;
        m_infinities.push_back({ordinal, *value < 0});
        replace(start, "0" + std::string(length - 1, ' '));
    }

    void replace(std::size_t pos, std::string_view with)
    {
        if (!m_rewritten) {
            m_copy.assign(m_text);
            m_rewritten = true;
        }
        m_copy.replace(pos, with.size(), with);
    }

    std::string_view m_text;
    std::string m_copy;
    bool m_rewritten = false;
    std::vector<Infinity> m_infinities;
};

// Builds the value as nlohmann's own builder does (a repeated key keeps its
// first place and takes the last value), except that the numbers the prescan
// found beyond the double range become infinities. The members of an object
// are gathered first and the object is made once its last member is read:
// nlohmann's builder inserts each key into the object under construction, and
// whenever that grows it copies every member already read, whole subtrees
// included (a key and value pair with a const key cannot be moved).
class DomBuilder
{
public:
    DomBuilder(Json &result, const std::vector<Infinity> &infinities)
        : m_result(result)
        , m_infinities(infinities)
    {
    }

    bool null() { return deliver(Json(nullptr)); }
    bool boolean(bool value) { return deliver(Json(value)); }
    bool number_integer(Json::number_integer_t value)
    {
        const std::optional<double> infinity = infinityHere();
        return infinity ? deliver(Json(*infinity)) : deliver(Json(value));
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        const std::optional<double> infinity = infinityHere();
        return infinity ? deliver(Json(*infinity)) : deliver(Json(value));
    }
    bool number_float(Json::number_float_t value, const Json::string_t &)
    {
        const std::optional<double> infinity = infinityHere();
        return deliver(Json(infinity ? *infinity : value));
    }
    bool string(Json::string_t &value) { return deliver(Json(std::move(value))); }
    bool binary(Json::binary_t &value) { return deliver(Json(Json::binary_t(std::move(value)))); }
    bool start_object(std::size_t)
    {
        m_levels.push_back(Level{true, {}, {}, {}});
        return true;
    }
    bool key(Json::string_t &value)
    {
        m_levels.back().key = std::move(value);
        return true;
    }
    bool end_object()
    {
        Level level = std::move(m_levels.back());
        m_levels.pop_back();
        Json object(Json::value_t::object);
        auto &members = object.get_ref<Json::object_t &>();
        // Reserved, so that the members never move and the index below may
        // point at their keys.
        members.reserve(level.members.size());
        // A repeated key keeps its first place and takes the last value. A
        // large object finds its keys through an index, so that a message of
        // a million keys costs a million lookups, not a million squared.
        constexpr std::size_t scanLimit = 16;
        std::unordered_map<std::string_view, std::size_t> places;
        const bool indexed = level.members.size() > scanLimit;
        if (indexed)
            places.reserve(level.members.size());
        for (auto &member : level.members) {
            const std::string &key = member.first;
            std::size_t place = members.size();
            if (indexed) {
                if (const auto found = places.find(key); found != places.end())
                    place = found->second;
            } else {
                const auto same = std::find_if(members.begin(), members.end(),
                                               [&key](const auto &kept) { return kept.first == key; });
                place = std::size_t(same - members.begin());
            }
            if (place < members.size()) {
                (members.begin() + std::ptrdiff_t(place))->second = std::move(member.second);
                continue;
            }
            members.emplace_back(std::move(member.first), std::move(member.second));
            if (indexed)
                places.emplace(std::string_view(members.back().first), place);
        }
        return deliver(std::move(object));
    }
    bool start_array(std::size_t)
    {
        m_levels.push_back(Level{false, {}, {}, {}});
        return true;
    }
    bool end_array()
    {
        Level level = std::move(m_levels.back());
        m_levels.pop_back();
        Json array(Json::value_t::array);
        array.get_ref<Json::array_t &>() = std::move(level.elements);
        return deliver(std::move(array));
    }
    template<class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &error)
    {
        throw error;
    }

private:
    // An array or object whose closing bracket is still to come.
    struct Level
    {
        bool object = false;
        Json::array_t elements;                          // of an array
        std::vector<std::pair<std::string, Json>> members; // of an object, as read
        std::string key;                                 // the object's key being read
    };

    bool deliver(Json &&value)
    {
        if (m_levels.empty()) {
            m_result = std::move(value);
            return true;
        }
        Level &level = m_levels.back();
        if (level.object)
            level.members.emplace_back(std::move(level.key), std::move(value));
        else
            level.elements.push_back(std::move(value));
        return true;
    }

    std::optional<double> infinityHere()
    {
        const std::size_t ordinal = m_numbers++;
        if (m_next == m_infinities.size() || m_infinities[m_next].ordinal != ordinal)
            return std::nullopt;
        const bool negative = m_infinities[m_next++].negative;
        constexpr double infinity = std::numeric_limits<double>::infinity();
        return negative ? -infinity : infinity;
    }

    Json &m_result;
    const std::vector<Infinity> &m_infinities;
    std::vector<Level> m_levels;
    std::size_t m_numbers = 0;
    std::size_t m_next = 0;
};

} // namespace

Json parseJson(std::string_view text, int maxDepth)
{
    const Prescan prescan(text, maxDepth);
    const std::string_view checked = prescan.text();
    Json result;
    DomBuilder builder(result, prescan.infinities());
    Json::sax_parse(checked.data(), checked.data() + checked.size(), &builder);
    return result;
}

} // namespace kivo_json

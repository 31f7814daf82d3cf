/*
 * Turns values that nlohmann has already parsed into C++ types, in a tolerant and a strict way.
 * The tolerant readers go through valueFromJson, which looks up the key and falls back when
 * integerOf or doubleOf yields nothing; those two pass JSON strings on to parseInteger or
 * parseFloatingPoint. The strict readers check a value, found by key through entry or given
 * directly, and throw JsonTypeError with a text built from jsonKindName. No state is kept between
 * calls, so they may come in any order.
 */
#include "kivo_json/src/kivo_json_impl.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kivo_json {

namespace {

// Wider than JSON's own white space: \v and \f may still stand inside a decoded string value.
constexpr std::string_view whiteSpace = " \t\n\v\f\r";

// Returns a view into the caller's text, so nothing is copied. Text of white space alone gives an
// empty view, which both number parsers then reject.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(whiteSpace);
    return text.substr(first, last - first + 1);
}

bool isDigit(char c)
{
    // std::isdigit is undefined for negative char values, which the bytes of UTF-8 text can be;
    // this comparison is not.
    return c >= '0' && c <= '9';
}

// Skips a run of decimal digits starting at `pos`; returns how many there were.
std::size_t skipDigits(std::string_view text, std::size_t &pos)
{
    const std::size_t start = pos;
    while (pos < text.size() && isDigit(text[pos]))
        ++pos;
    return pos - start;
}

// Only integers and strings can give a result: the number 2.0 gives none, while the string " 0x1F
// " gives 31.
std::optional<std::int64_t> integerOf(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        // nlohmann keeps large positive literals unsigned; beyond int64 they do not fit.
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    case Json::value_t::string:
        return parseInteger(value.get_ref<const std::string &>());
    default:
        // The text form of every other value (2.0, true, null, ...) never
        // parses as an integer, so it need not be built.
        return std::nullopt;
    }
}

// Takes numbers as they are and strings in the notation of parseFloatingPoint; true and null give
// nullopt, not 1.0 or 0.0.
std::optional<double> doubleOf(const Json &value)
{
    switch (value.type()) {
    // The shortest round-trip text of a double reads back as the same double,
    // and a converted integer rounds exactly as its decimal digits would.
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::number_integer:
        return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::string:
        return parseFloatingPoint(value.get_ref<const std::string &>());
    default:
        return std::nullopt;
    }
}

std::string quotedKey(std::string_view key)
{
    std::string text;
    text.reserve(key.size() + 2);
    text += '"';
    text += key;
    text += '"';
    return text;
}

// `found` is null when entry had nothing to return; a stored JSON null is a value and is reported
// as "null". An integer under the key a, read as a string, gives the text: "a": expected a string,
// found an integer.
[[noreturn]] void throwTypeError(std::string_view key, std::string_view expected, const Json *found)
{
    std::string text = quotedKey(key);
    text += ": expected ";
    text += expected;
    text += ", found ";
    text += found ? jsonKindName(*found) : std::string("no entry");
    throw JsonTypeError(text);
}

// The pointer refers into `object`, so it must not be used after that object is changed or
// destroyed.
const Json *entry(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::string jsonTextForm(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return value.get<std::string>();
    case Json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        if (std::isnan(number))
            return "nan";
        if (std::isinf(number))
            return number < 0 ? "-inf" : "inf";
        // The shortest form of a double takes at most 24 characters, as in
        // -2.2250738585072014e-308, so to_chars cannot run out of room and its error code is not
        // looked at.
        std::array<char, 32> buffer {};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
        std::string text(buffer.data(), result.ptr);
        // A whole value must still read as a floating-point number: 2 -> 2.0.
        if (text.find_first_of(".e") == std::string::npos)
            text += ".0";
        return text;
    }
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Json::value_t::null:
        return "null";
    case Json::value_t::array:
        return "[array]";
    case Json::value_t::object:
        return "{object}";
    default:
        return "<binary>";
    }
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    // The sign comes off before the base prefix is looked for, so "-0x10" is read as -16.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars alone would accept a sign of its own after ours ("--5", "0x-5").
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;

    // Read as unsigned because the magnitude of the smallest int64, 2^63, is one more than the
    // largest positive int64.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // Stopping early means trailing characters, as in "12a" or "2.0". Such text is refused whole
    // instead of giving the 12 or 2 read so far, and so is a magnitude beyond 64 bits.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;

    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative)
        return magnitude <= maxPositive ? std::optional<std::int64_t>(static_cast<std::int64_t>(magnitude))
                                        : std::nullopt;
    if (magnitude <= maxPositive)
        return -static_cast<std::int64_t>(magnitude);
    // 2^63 cannot be negated as a signed value because it does not fit one, so
    // "-9223372036854775808" gets its result directly.
    if (magnitude == maxPositive + 1)
        return std::numeric_limits<std::int64_t>::min();
    return std::nullopt;
}

// Works in three steps: the notation is checked by hand, from_chars converts the number, and only
// when that reports a range error is infinity or zero chosen from the digits and the exponent,
// because from_chars then leaves `value` unmodified.
std::optional<double> parseFloatingPoint(std::string_view text)
{
    text = trimmed(text);

    // Check the notation first: from_chars would also take inf, nan and ".5".
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    const std::size_t mantissaStart = pos;
    if (skipDigits(text, pos) == 0)
        return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (skipDigits(text, pos) == 0)
            return std::nullopt;
    }
    const std::size_t mantissaEnd = pos;
    long long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        const std::size_t exponentStart = pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            ++pos;
        if (skipDigits(text, pos) == 0)
            return std::nullopt;
        std::string_view exponentText = text.substr(exponentStart, pos - exponentStart);
        // from_chars accepts a leading '-' but no '+'; the same holds for the whole number below.
        if (exponentText.front() == '+')
            exponentText.remove_prefix(1);
        const auto [ptr, error] = std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
        // An exponent too long for long long is clamped to half the range, which leaves room to
        // add the digit count below without overflow.
        if (error == std::errc::result_out_of_range)
            exponent = exponentText.front() == '-' ? std::numeric_limits<long long>::min() / 2
                                                   : std::numeric_limits<long long>::max() / 2;
    }
    // Anything left over refuses the text: "12,50" stops at the comma.
    if (pos != text.size())
        return std::nullopt;

    // front() is valid here, since at least one digit was found above.
    const bool negative = text.front() == '-';
    const std::string_view number = text.front() == '+' ? text.substr(1) : text;
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::general);
    if (error == std::errc() && end == number.data() + number.size())
        return value;
    if (error != std::errc::result_out_of_range)
        return std::nullopt;

    // Beyond the double range: the decimal exponent of the leading significant
    // digit tells overflow (infinity) from underflow (zero).
    const std::string_view mantissa = text.substr(mantissaStart, mantissaEnd - mantissaStart);
    const std::size_t point = mantissa.find('.');
    const std::size_t integerDigits = point == std::string_view::npos ? mantissa.size() : point;
    const std::size_t firstSignificant = mantissa.find_first_of("123456789");
    long long magnitude = exponent;
    // For "1e400" one digit stands before the point, so 400 + 1 = 401 gives infinity. For
    // "0.001e-400" the first significant digit is at index 4 behind one integer digit, so -400 -
    // (4 - 1 - 1) = -402 gives zero. The exponent alone would not do: a long enough row of digits
    // overflows without one.
    if (firstSignificant != std::string_view::npos) {
        magnitude += firstSignificant < integerDigits
            ? static_cast<long long>(integerDigits - firstSignificant)
            : -static_cast<long long>(firstSignificant - integerDigits - 1);
    }
    const double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    // The sign survives underflow too: "-1e-400" gives -0.0.
    return negative ? -result : result;
}

std::string jsonKindName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "an integer";
    case Json::value_t::number_float:
        return "a floating-point number";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "a binary value";
    }
}

// No parse function is passed, so only a JSON string is taken: the number 5 gives an empty string,
// not "5".
std::string stringFromJson(const Json &object, std::string_view key)
{
    return valueFromJson<std::string>(object, key, {});
}

// A result of 0 can be a stored zero, a missing key or an unreadable value; intOrNullFromJson
// keeps the zero apart from the others.
std::int64_t intFromJson(const Json &object, std::string_view key)
{
    return valueFromJson<std::int64_t>(object, key, 0, integerOf);
}

// The string "12,50" gives 0.0, while "1e400" gives infinity, so a caller that needs a finite
// number has to check for it.
double doubleFromJson(const Json &object, std::string_view key)
{
    return valueFromJson<double>(object, key, 0.0, doubleOf);
}

// The outer optional of the lambda tells valueFromJson whether parsing worked, the inner one is
// the result itself; an unreadable value ends as nullopt either way.
std::optional<std::int64_t> intOrNullFromJson(const Json &object, std::string_view key)
{
    return valueFromJson<std::optional<std::int64_t>>(object, key, std::nullopt,
        [](const Json &value) -> std::optional<std::optional<std::int64_t>> {
            // An unparsable value is no value, which is also the fallback.
            return integerOf(value);
        });
}

// Returns a reference into `object` without a copy, so the caller must keep that object alive
// while using it.
const Json &requiredObject(const Json &object, std::string_view key)
{
    const Json *value = entry(object, key);
    if (!value || !value->is_object())
        throwTypeError(key, "an object", value);
    return *value;
}

// Nothing is converted here: a number or a JSON null under the key throws just as a missing key
// does.
std::string requiredString(const Json &object, std::string_view key)
{
    const Json *value = entry(object, key);
    if (!value || !value->is_string())
        throwTypeError(key, "a string", value);
    return value->get<std::string>();
}

// Hands its argument back, so recordFromJson can wrap the check around the value it passes on. The
// error names no key, since a list element has none.
const Json &requiredObject(const Json &value)
{
    if (!value.is_object())
        throw JsonTypeError("expected an object, found " + jsonKindName(value));
    return value;
}

std::string requiredString(const Json &value)
{
    if (!value.is_string())
        throw JsonTypeError("expected a string, found " + jsonKindName(value));
    return value.get<std::string>();
}

} // namespace kivo_json

#pragma once

// Tolerant readers for the values of a JSON object.
//
// None of the readers ever throws: a missing key, JSON null or a value that
// does not fit gives the reader's fallback. Strict reads (`requiredObject`,
// `requiredString`) throw JsonTypeError, which a list reader turns into its
// empty list and which otherwise ends the reading of the whole message.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kivo_json {

using Json = nlohmann::ordered_json;

// The one error of a strict read; its text names the key and what was found.
class JsonTypeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The text form of a JSON value that the number readers parse: strings as they
// are, integers as decimal digits, floating-point numbers in their shortest
// round-trip form that always holds a '.' or an exponent (2.0), true, false,
// null; arrays and objects give a text that never parses as a number.
// Infinite and NaN values have no decimal form and give "inf", "-inf", "nan".
std::string jsonTextForm(const Json &value);

// Integer syntax: surrounding white space ignored, optional sign, decimal
// digits or 0x/0X and hex digits; must fit a signed 64-bit integer.
std::optional<std::int64_t> parseInteger(std::string_view text);

// Floating-point syntax: surrounding white space ignored, optional sign,
// digits with optional '.' fraction, optional exponent. No decimal comma, no
// leading or trailing bare '.', no hex, no inf or nan. A value beyond the
// double range rounds to infinity or zero, as IEEE 754 does.
std::optional<double> parseFloatingPoint(std::string_view text);

// A short description of a JSON value's kind for error texts ("a number").
std::string jsonKindName(const Json &value);

namespace detail {
// Types that a JSON value can hold itself; every other type needs `parse`.
template<typename T>
constexpr bool isPlainJsonType = std::is_arithmetic_v<T> || std::is_same_v<T, std::string>;

// Whether `value` holds exactly the type T, without the conversions nlohmann's
// get<T>() would make (a boolean read as 1.0, 2.5 read as the integer 2, a
// number cut to fit a smaller integer).
template<typename T>
bool holdsType(const Json &value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value.is_boolean();
    } else if constexpr (std::is_integral_v<T>) {
        if (value.is_number_unsigned())
            return std::in_range<T>(value.template get<std::uint64_t>());
        return value.is_number_integer() && std::in_range<T>(value.template get<std::int64_t>());
    } else if constexpr (std::is_floating_point_v<T>) {
        return value.is_number();
    } else {
        return value.is_string();
    }
}
} // namespace detail

// The general reader. Any exception thrown while parsing gives the fallback.
// Without `parse` the value must be of the expected JSON type itself; types
// that JSON does not hold (lists, records) always need `parse`.
template<typename T>
T valueFromJson(const Json &object, std::string_view key, T fallback,
                const std::function<std::optional<T>(const Json &)> &parse = {})
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    try {
        if (parse) {
            std::optional<T> parsed = parse(*it);
            return parsed ? std::move(*parsed) : std::move(fallback);
        }
        if constexpr (detail::isPlainJsonType<T>) {
            if (detail::holdsType<T>(*it))
                return it->template get<T>();
        }
        return fallback;
    } catch (...) {
        return fallback;
    }
}

std::string stringFromJson(const Json &object, std::string_view key);
std::int64_t intFromJson(const Json &object, std::string_view key);
double doubleFromJson(const Json &object, std::string_view key);
std::optional<std::int64_t> intOrNullFromJson(const Json &object, std::string_view key);

// Strict reads: throw JsonTypeError unless the value under `key` is an
// object (respectively a string).
const Json &requiredObject(const Json &object, std::string_view key);
std::string requiredString(const Json &object, std::string_view key);
// The same for a value itself, as the element readers of lists need it.
const Json &requiredObject(const Json &value);
std::string requiredString(const Json &value);

// Element reader for lists of records: the element must be an object, which
// the record's own fromJson then reads.
template<typename T>
T recordFromJson(const Json &value)
{
    return T::fromJson(requiredObject(value));
}

// Writes records as a JSON array of their objects, in list order.
template<typename T>
Json recordListToJson(const std::vector<T> &records)
{
    Json list = Json::array();
    for (const T &record : records)
        list.push_back(record.toJson());
    return list;
}

// Reads every element with `fromJson`; one failing element empties the list.
template<typename T>
std::vector<T> listFromJson(const Json &object, std::string_view key,
                            const std::function<T(const Json &)> &fromJson)
{
    return valueFromJson<std::vector<T>>(object, key, {},
        [&fromJson](const Json &value) -> std::optional<std::vector<T>> {
            if (!value.is_array())
                throw JsonTypeError("expected a list, found " + jsonKindName(value));
            std::vector<T> result;
            result.reserve(value.size());
            for (const Json &element : value)
                result.push_back(fromJson(element));
            return result;
        });
}

// Like listFromJson when the value is an array; no list otherwise.
template<typename T>
std::optional<std::vector<T>> listOrNullFromJson(const Json &object, std::string_view key,
                                                 const std::function<T(const Json &)> &fromJson)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return std::nullopt;
    return listFromJson<T>(object, key, fromJson);
}

} // namespace kivo_json

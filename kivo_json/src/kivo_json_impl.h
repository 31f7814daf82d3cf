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
#include <vector>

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
std::string jsonTextForm(const Json &value);

// Integer syntax: surrounding white space ignored, optional sign, decimal
// digits or 0x/0X and hex digits; must fit a signed 64-bit integer.
std::optional<std::int64_t> parseInteger(std::string_view text);

// Floating-point syntax: surrounding white space ignored, optional sign,
// digits with optional '.' fraction, optional exponent. No decimal comma.
std::optional<double> parseFloatingPoint(std::string_view text);

// A short description of a JSON value's kind for error texts ("a number").
std::string jsonKindName(const Json &value);

// The general reader. Any exception thrown while parsing gives the fallback.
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
        if (it->is_null())
            return fallback;
        return it->template get<T>();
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
std::string requiredString(const Json &value); // the value itself must be a string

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

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rivezivav_common {

// The UI language variants the point-of-sale application can select.
// Deutsch is the fallback throughout.
class AppLanguage
{
public:
    enum Value : std::uint8_t {
        Deutsch,
        Schweizerdeutsch,
        English,
        Nederlands,
        Czech,
        Italiano,
        Espanol,
        Francais,
    };

    constexpr AppLanguage(Value value = Deutsch) : m_value(value) { }
    constexpr operator Value() const { return m_value; }

    static constexpr std::array<Value, 8> values() {
        return { Deutsch, Schweizerdeutsch, English, Nederlands, Czech, Italiano, Espanol, Francais };
    }

    // The first value, in declared order, with exactly this code and country; else Deutsch.
    static AppLanguage withCodeAndCountry(std::string_view code, std::string_view country);

    std::string_view appLanguageCode() const;    // "de"
    std::string_view appLanguageCountry() const; // "CH"
    std::string_view displayName() const;        // "Español", UTF-8
    std::string_view name() const;               // "Espanol"
    std::string toString() const;                // "AppLanguage.Espanol"

private:
    Value m_value;
};

} // namespace rivezivav_common

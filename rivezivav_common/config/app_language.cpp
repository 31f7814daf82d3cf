/*
 * Maps each language value to its codes and names through one constant table, and finds the value
 * again from a code and country. The accessors all go through dataOf, which uses the value's
 * number as the table index, so the rows must keep the order of the enum. The returned views point
 * at string literals and stay valid for the whole run of the program.
 */
#include "rivezivav_common/config/app_language.h"

namespace rivezivav_common {

namespace {

struct LanguageData
{
    std::string_view name;
    std::string_view code;
    std::string_view country;
    std::string_view displayName;
};

// In declared order; the display names are UTF-8.
constexpr std::array<LanguageData, 8> languages {{
    {"Deutsch", "de", "DE", "Deutsch"},
    {"Schweizerdeutsch", "de", "CH", "Schweizerdeutsch"},
    {"English", "en", "GB", "English"},
    {"Nederlands", "nl", "NL", "Nederlands"},
    {"Czech", "cs", "CZ", "Czech"},
    {"Italiano", "it", "IT", "Italiano"},
    {"Espanol", "es", "ES", "Espa\xC3\xB1ol"},
    {"Francais", "fr", "FR", "Fran\xC3\xA7" "ais"},
}};

// A value past the end of the table, as from a cast number, gets row 0, Deutsch.
const LanguageData &dataOf(AppLanguage::Value value)
{
    const auto index = static_cast<std::size_t>(value);
    return languages[index < languages.size() ? index : 0];
}

} // namespace

AppLanguage AppLanguage::withCodeAndCountry(std::string_view code, std::string_view country)
{
    // "de" with "CH" gives Schweizerdeutsch, while "de" with "AT" matches no row and ends at
    // Deutsch.
    for (const Value value : values()) {
        const LanguageData &data = dataOf(value);
        if (data.code == code && data.country == country)
            return value;
    }
    return Deutsch;
}

std::string_view AppLanguage::appLanguageCode() const
{
    return dataOf(m_value).code;
}

std::string_view AppLanguage::appLanguageCountry() const
{
    return dataOf(m_value).country;
}

std::string_view AppLanguage::displayName() const
{
    return dataOf(m_value).displayName;
}

std::string_view AppLanguage::name() const
{
    return dataOf(m_value).name;
}

std::string AppLanguage::toString() const
{
    return "AppLanguage." + std::string(name());
}

} // namespace rivezivav_common

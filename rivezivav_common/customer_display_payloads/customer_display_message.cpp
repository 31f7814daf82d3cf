/*
 * Reads and writes the envelope around a display message. The state is read first and decides
 * which half of the envelope counts: without a display state the language and autostart are taken,
 * otherwise only the payload is. The half that was not read stays an empty optional, and writing
 * turns it into null.
 */
#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

using namespace kivo_json;

namespace rivezivav_common {

namespace {

// A text of the envelope: a missing key and JSON null count as the empty
// text, any value that is not a string ends the reading of the message.
std::string envelopeText(const Json &json, std::string_view key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw JsonTypeError("\"" + std::string(key) + "\": expected a string or null, found " + jsonKindName(*it));
    return it->get<std::string>();
}

// Stricter than envelopeText: a missing key and JSON null are both refused, so autostart never
// gets a silent default.
bool requiredBoolean(const Json &json, std::string_view key)
{
    const auto it = json.find(key);
    if (it == json.end())
        throw JsonTypeError("\"" + std::string(key) + "\": expected a boolean, found no entry");
    if (!it->is_boolean())
        throw JsonTypeError("\"" + std::string(key) + "\": expected a boolean, found " + jsonKindName(*it));
    return it->get<bool>();
}

} // namespace

CustomerDisplayMessage CustomerDisplayMessage::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonTypeError("message: expected an object, found " + jsonKindName(json));

    CustomerDisplayMessage message;
    // A missing, null or misspelt state reads as unknown, so `{}` is taken for a configuration
    // message and then fails on the missing autostart.
    message.state = customerDisplayStateFromName(envelopeText(json, "state"));
    if (message.state == CustomerDisplayState::unknown) {
        // A configuration message; any payload it carries is not looked at.
        const std::string code = envelopeText(json, "app_language_code");
        const std::string country = envelopeText(json, "app_language_country");
        // A missing or unmatched pair does not fail; it selects Deutsch.
        message.appLanguage = AppLanguage::withCodeAndCountry(code, country);
        message.autostart = requiredBoolean(json, "autostart");
    } else {
        // A display message never configures the display.
        message.updateBasketPayload = UpdateBasketPayload::fromJson(requiredObject(json, "update_basket_payload"));
    }
    return message;
}

Json CustomerDisplayMessage::toJson() const
{
    // Each optional is tested for presence, not for its value, so an autostart of false is written
    // as false and not as null.
    return Json {
        {"state", customerDisplayStateName(state)},
        {"update_basket_payload", updateBasketPayload ? updateBasketPayload->toJson() : Json(nullptr)},
        {"app_language_code", appLanguage ? Json(appLanguage->appLanguageCode()) : Json(nullptr)},
        {"app_language_country", appLanguage ? Json(appLanguage->appLanguageCountry()) : Json(nullptr)},
        {"autostart", autostart ? Json(*autostart) : Json(nullptr)},
    };
}

std::string CustomerDisplayMessage::toString() const
{
    std::string text = "CustomerDisplayMessage{state: ";
    // The qualifier is needed: inside this struct the bare name finds the member function, which
    // takes no argument.
    text += rivezivav_common::toString(state);
    text += ", _appLanguage: ";
    text += appLanguage ? appLanguage->toString() : std::string("null");
    text += ", _autostart: ";
    text += autostart ? (*autostart ? "true" : "false") : "null";
    text += '}';
    return text;
}

} // namespace rivezivav_common

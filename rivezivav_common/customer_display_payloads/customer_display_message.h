#pragma once

#include "rivezivav_common/config/app_language.h"
#include "rivezivav_common/customer_display_payloads/customer_display_state.h"
#include "rivezivav_common/request_payloads/update_basket_payload.h"

#include <optional>
#include <string>

namespace rivezivav_common {

// One message from the point-of-sale application. Read from the wire it is
// either a configuration message (state unknown, language and autostart) or a
// display message (a display state and its payload).
struct CustomerDisplayMessage
{
    CustomerDisplayState state = CustomerDisplayState::unknown;
    std::optional<UpdateBasketPayload> updateBasketPayload;
    std::optional<AppLanguage> appLanguage;
    std::optional<bool> autostart;

    // Throws JsonTypeError when a strict point of the format is not met.
    static CustomerDisplayMessage fromJson(const kivo_json::Json &json);
    // Always the five keys, absent values as null.
    kivo_json::Json toJson() const;
    // "CustomerDisplayMessage{state: ..., _appLanguage: ..., _autostart: ...}"
    std::string toString() const;

    bool operator==(const CustomerDisplayMessage &) const = default;
};

} // namespace rivezivav_common

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rivezivav_common {

// What the display is asked to show. `unknown` marks a configuration message.
enum class CustomerDisplayState : std::uint8_t {
    displayStoreImages,
    displayOrderInfo,
    displayPaymentInfo,
    startPayment,
    unknown,
};

// The name on the wire ("displayOrderInfo").
std::string_view customerDisplayStateName(CustomerDisplayState state);

// Exact, case-sensitive match of the four display names; anything else is unknown.
CustomerDisplayState customerDisplayStateFromName(std::string_view name);

// "CustomerDisplayState.displayOrderInfo"
std::string toString(CustomerDisplayState state);

} // namespace rivezivav_common

/*
 * Converts display states to their wire names and back through one table indexed by the state's
 * number.
 */
#include "rivezivav_common/customer_display_payloads/customer_display_state.h"

#include <array>

namespace rivezivav_common {

namespace {

// Must keep the order of the enum, with "unknown" last: the name lookup falls back to the last
// entry, and the reverse search leaves it out.
constexpr std::array<std::string_view, 5> stateNames {
    "displayStoreImages",
    "displayOrderInfo",
    "displayPaymentInfo",
    "startPayment",
    "unknown",
};

} // namespace

std::string_view customerDisplayStateName(CustomerDisplayState state)
{
    // A number outside the enum, such as 9, is written as "unknown".
    const auto index = static_cast<std::size_t>(state);
    return index < stateNames.size() ? stateNames[index] : stateNames.back();
}

CustomerDisplayState customerDisplayStateFromName(std::string_view name)
{
    // "unknown" itself is no display state: it reads as unknown like any other text.
    for (std::size_t index = 0; index + 1 < stateNames.size(); ++index) {
        if (stateNames[index] == name)
            return static_cast<CustomerDisplayState>(index);
    }
    return CustomerDisplayState::unknown;
}

std::string toString(CustomerDisplayState state)
{
    return "CustomerDisplayState." + std::string(customerDisplayStateName(state));
}

} // namespace rivezivav_common

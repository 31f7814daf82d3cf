#pragma once

#include "l10n/locale.h"
#include "rivezivav_common/customer_display_payloads/customer_display_message.h"
#include "rivezivav_common/customer_display_payloads/customer_display_state.h"

#include <optional>

// What the link knows at one moment, taken by the shell after each of its
// notifications: the screens are built from this value, never from the link.
struct DisplaySnapshot
{
    bool connected = false;
    std::optional<rivezivav_common::CustomerDisplayMessage> message;
    rivezivav_common::CustomerDisplayState state = rivezivav_common::CustomerDisplayState::unknown;
    Locale locale;

    // The payload of the current message, if it has one.
    const rivezivav_common::UpdateBasketPayload *payload() const
    {
        return message && message->updateBasketPayload ? &*message->updateBasketPayload : nullptr;
    }

    bool operator==(const DisplaySnapshot &) const = default;
};

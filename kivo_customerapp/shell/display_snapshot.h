#pragma once

#include "l10n/locale.h"
#include "rivezivav_common/customer_display_payloads/customer_display_message.h"
#include "rivezivav_common/customer_display_payloads/customer_display_state.h"

#include <memory>

// What the link knows at one moment, taken by the shell after each of its
// notifications: the screens are built from this value, never from the link.
struct DisplaySnapshot
{
    bool connected = false;
    // The link's own message, shared rather than copied: a basket of
    // thousands of lines is held once.
    std::shared_ptr<const rivezivav_common::CustomerDisplayMessage> message;
    rivezivav_common::CustomerDisplayState state = rivezivav_common::CustomerDisplayState::unknown;
    Locale locale;

    // The payload of the current message, if it has one.
    const rivezivav_common::UpdateBasketPayload *payload() const
    {
        return message && message->updateBasketPayload ? &*message->updateBasketPayload : nullptr;
    }

    bool operator==(const DisplaySnapshot &other) const
    {
        // The same message object is the same message; another one may still
        // repeat it word for word, as a point of sale resends its last basket.
        const bool sameMessage = message == other.message || (message && other.message && *message == *other.message);
        return connected == other.connected && sameMessage && state == other.state && locale == other.locale;
    }
};

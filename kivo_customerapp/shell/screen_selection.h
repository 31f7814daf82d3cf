#pragma once

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"
#include "rivezivav_common/customer_display_payloads/customer_display_state.h"
#include "rivezivav_common/entities/order.h"

#include <optional>
#include <string>

// What fills the display's window.
enum class Screen {
    connecting,         // not connected: the spinning indicator
    waitingForMessage,  // connected, no display message yet: the still, complete ring
    unknownState,       // error panel
    storeImages,        // the slideshow over the whole window
    basketAndPayment,   // basket | payment code
    basketAndReceipt,   // basket | receipt code
    basketAndSlideshow, // basket | slideshow
    missingPayload,     // error panel
};

// Where a screen shows the slideshow. A running show is kept across rebuilds
// only while this stays the same.
enum class SlideshowPlace {
    none,
    wholeWindow,
    rightHalf,
};

struct ScreenSelection
{
    Screen screen = Screen::connecting;
    std::string receiptUrl; // for basketAndReceipt, passed on as sent (may be empty)

    bool operator==(const ScreenSelection &) const = default;
};

// The fixed English texts of the two error panels; they do not follow the
// display language.
inline constexpr const char *unknownStateText = "Unknown state";
inline constexpr const char *missingPayloadText = "Trying to display order info, but basket payload is null.";

// Decides the screen from what the link knows, first match wins: not
// connected; no display message; unknown state; store images; the order
// states (payment code for startPayment, else the receipt code when the
// order has a "ticket" file, else the slideshow), unless the payload is missing.
// `message` is null while there is none.
ScreenSelection selectScreen(bool connected, const rivezivav_common::CustomerDisplayMessage *message,
                             rivezivav_common::CustomerDisplayState state);

SlideshowPlace slideshowPlace(Screen screen);

// The address of the order's first public file of type "ticket" (exact match).
std::optional<std::string> receiptUrl(const rivezivav_common::Order &order);

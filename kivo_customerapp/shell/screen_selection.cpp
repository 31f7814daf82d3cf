/*
 * Turns the link's state into one screen, and a screen into the slideshow's place, with functions
 * that keep no state between calls. selectScreen returns early for the cases that need no basket,
 * so the code after its switch runs only for the three order states. The receipt lookup comes
 * last, and the address it finds travels inside the selection.
 */
#include "kivo_customerapp/shell/screen_selection.h"

#include <algorithm>

using namespace rivezivav_common;

ScreenSelection selectScreen(bool connected, const CustomerDisplayMessage *message, CustomerDisplayState state)
{
    if (!connected)
        return {Screen::connecting, {}};
    if (!message)
        return {Screen::waitingForMessage, {}};

    switch (state) {
    case CustomerDisplayState::displayStoreImages:
        // A display message always carries a payload; without one the
        // slideshow shows no pictures rather than failing.
        return {Screen::storeImages, {}};
    case CustomerDisplayState::displayOrderInfo:
    case CustomerDisplayState::displayPaymentInfo:
    case CustomerDisplayState::startPayment:
        break;
    case CustomerDisplayState::unknown:
    default:
        return {Screen::unknownState, {}};
    }

    // The order is read through this optional below, so an empty one must leave here; startPayment
    // without a payload ends on this panel too.
    if (!message->updateBasketPayload)
        return {Screen::missingPayload, {}};
    if (state == CustomerDisplayState::startPayment)
        return {Screen::basketAndPayment, {}};
    // A ticket with an empty address still selects the receipt screen; only nullopt falls through.
    if (std::optional<std::string> url = receiptUrl(message->updateBasketPayload->order))
        return {Screen::basketAndReceipt, std::move(*url)};
    return {Screen::basketAndSlideshow, {}};
}

SlideshowPlace slideshowPlace(Screen screen)
{
    switch (screen) {
    case Screen::storeImages:
        return SlideshowPlace::wholeWindow;
    case Screen::basketAndSlideshow:
        return SlideshowPlace::rightHalf;
    default:
        return SlideshowPlace::none;
    }
}

std::optional<std::string> receiptUrl(const Order &order)
{
    const auto ticket = std::find_if(order.publicFileUrls.cbegin(), order.publicFileUrls.cend(),
                                     [](const FileUrl &file) { return file.type == "ticket"; });
    if (ticket == order.publicFileUrls.cend())
        return std::nullopt;
    return ticket->url;
}

#pragma once

#include "rivezivav_common/entities/basket.h"
#include "rivezivav_common/entities/order.h"
#include "rivezivav_common/entities/store.h"

#include <string>

// The content of a display message.
struct UpdateBasketPayload
{
    Basket basket; // required
    Order order;   // required
    Store store;   // required
    std::string paymentQrCodeUrl;

    static UpdateBasketPayload fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const UpdateBasketPayload &) const = default;
};

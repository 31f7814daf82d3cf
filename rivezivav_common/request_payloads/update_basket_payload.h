#pragma once

#include "rivezivav_common/entities/basket.h"
#include "rivezivav_common/entities/order.h"
#include "rivezivav_common/entities/store.h"

#include <string>

namespace rivezivav_common {

// The content of a display message.
struct UpdateBasketPayload
{
    Basket basket; // required
    Order order;   // required
    Store store;   // required
    std::string paymentQrCodeUrl;

    static UpdateBasketPayload fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const UpdateBasketPayload &) const = default;
};

} // namespace rivezivav_common

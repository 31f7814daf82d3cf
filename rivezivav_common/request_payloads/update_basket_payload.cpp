/*
 * Converts the content of a display message by handing basket, order and store to their own types.
 */
#include "rivezivav_common/request_payloads/update_basket_payload.h"

using namespace kivo_json;

namespace rivezivav_common {

UpdateBasketPayload UpdateBasketPayload::fromJson(const Json &json)
{
    UpdateBasketPayload payload;
    // The three objects are read in this order, so when several are faulty the error names the
    // first one.
    payload.basket = Basket::fromJson(requiredObject(json, "basket"));
    payload.order = Order::fromJson(requiredObject(json, "order"));
    payload.store = Store::fromJson(requiredObject(json, "store"));
    payload.paymentQrCodeUrl = stringFromJson(json, "paymentQrCodeUrl");
    return payload;
}

Json UpdateBasketPayload::toJson() const
{
    return Json {
        {"basket", basket.toJson()},
        {"order", order.toJson()},
        {"store", store.toJson()},
        {"paymentQrCodeUrl", paymentQrCodeUrl},
    };
}

} // namespace rivezivav_common

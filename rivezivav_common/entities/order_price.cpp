/*
 * Converts an order price and the amounts included in it between structs and JSON. A tip of 1.5
 * sits three levels down: {"includes": {"tip": {"value": 1.5}}}.
 */
#include "rivezivav_common/entities/order_price.h"

using namespace kivo_json;

namespace rivezivav_common {

OrderPriceIncludes OrderPriceIncludes::fromJson(const Json &json)
{
    OrderPriceIncludes includes;
    // Each part must be present as an object, even when its amount is zero.
    includes.shipping = DoubleValue::fromJson(requiredObject(json, "shipping"));
    includes.tip = DoubleValue::fromJson(requiredObject(json, "tip"));
    includes.donation = DoubleValue::fromJson(requiredObject(json, "donation"));
    includes.paymentFee = DoubleValue::fromJson(requiredObject(json, "paymentFee"));
    return includes;
}

Json OrderPriceIncludes::toJson() const
{
    return Json {
        {"shipping", shipping.toJson()},
        {"tip", tip.toJson()},
        {"donation", donation.toJson()},
        {"paymentFee", paymentFee.toJson()},
    };
}

OrderPrice OrderPrice::fromJson(const Json &json)
{
    OrderPrice price;
    // The total is taken as sent, without comparing it with the included amounts.
    price.value = doubleFromJson(json, "value");
    price.includes = OrderPriceIncludes::fromJson(requiredObject(json, "includes"));
    return price;
}

Json OrderPrice::toJson() const
{
    return Json {
        {"value", value},
        {"includes", includes.toJson()},
    };
}

} // namespace rivezivav_common

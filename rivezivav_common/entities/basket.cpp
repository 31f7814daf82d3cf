/*
 * Converts the whole basket between its struct and JSON, handing each line, voucher, box and the
 * loyalty data to that type's own conversion.
 */
#include "rivezivav_common/entities/basket.h"

using namespace kivo_json;

namespace rivezivav_common {

Basket Basket::fromJson(const Json &json)
{
    Basket basket;
    basket.models = listFromJson<BasketArticle>(json, "models", recordFromJson<BasketArticle>);
    basket.vouchers = listFromJson<Voucher>(json, "vouchers", recordFromJson<Voucher>);
    // Quantity and amount are taken as sent. They are not computed from the lines or compared with
    // them.
    basket.quantity = intFromJson(json, "quantity");
    basket.amount = doubleFromJson(json, "amount");
    basket.loyaltySystem = LoyaltySystem::fromJson(requiredObject(json, "loyaltySystem"));
    basket.boxes = listFromJson<Box>(json, "boxes", recordFromJson<Box>);
    return basket;
}

Json Basket::toJson() const
{
    return Json {
        {"models", recordListToJson(models)},
        {"vouchers", recordListToJson(vouchers)},
        {"quantity", quantity},
        {"amount", amount},
        {"loyaltySystem", loyaltySystem.toJson()},
        {"boxes", recordListToJson(boxes)},
    };
}

} // namespace rivezivav_common

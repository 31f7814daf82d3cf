#include "rivezivav_common/entities/basket.h"

Basket Basket::fromJson(const Json &json)
{
    Basket basket;
    basket.models = listFromJson<BasketArticle>(json, "models", recordFromJson<BasketArticle>);
    basket.vouchers = listFromJson<Voucher>(json, "vouchers", recordFromJson<Voucher>);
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

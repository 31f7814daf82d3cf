/*
 * Converts an order between its struct and JSON, leaving the nested price and the file addresses
 * to their own types.
 */
#include "rivezivav_common/entities/order.h"

using namespace kivo_json;

namespace rivezivav_common {

Order Order::fromJson(const Json &json)
{
    Order order;
    // Here "amount" is an object with a value and its parts, whereas in a basket or an article the
    // same key holds a plain number.
    order.amount = OrderPrice::fromJson(requiredObject(json, "amount"));
    order.currency = stringFromJson(json, "currency");
    order.currencyCode = stringFromJson(json, "currencyCode");
    order.comment = stringFromJson(json, "comment");
    order.minOrderAmount = intFromJson(json, "minOrderAmount");
    order.changeAmount = doubleFromJson(json, "changeAmount");
    order.publicFileUrls = listFromJson<FileUrl>(json, "publicFileUrls", recordFromJson<FileUrl>);
    return order;
}

Json Order::toJson() const
{
    return Json {
        {"amount", amount.toJson()},
        {"currency", currency},
        {"currencyCode", currencyCode},
        {"comment", comment},
        {"minOrderAmount", minOrderAmount},
        {"changeAmount", changeAmount},
        {"publicFileUrls", recordListToJson(publicFileUrls)},
    };
}

} // namespace rivezivav_common

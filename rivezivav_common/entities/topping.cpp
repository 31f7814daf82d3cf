/*
 * Converts a topping between its struct and JSON. The same code serves both the "toppings" and the
 * "removeables" of an article, so a change here affects both lists.
 */
#include "rivezivav_common/entities/topping.h"

using namespace kivo_json;

namespace rivezivav_common {

Topping Topping::fromJson(const Json &json)
{
    Topping topping;
    topping.name = stringFromJson(json, "name");
    topping.quantity = intFromJson(json, "quantity");
    topping.amount = doubleFromJson(json, "amount");
    return topping;
}

Json Topping::toJson() const
{
    return Json {
        {"name", name},
        {"quantity", quantity},
        {"amount", amount},
    };
}

} // namespace rivezivav_common

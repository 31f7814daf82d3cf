/*
 * Converts a voucher between its struct and JSON; the amount may have a fraction, while the
 * quantity is read as an integer.
 */
#include "rivezivav_common/entities/voucher.h"

using namespace kivo_json;

namespace rivezivav_common {

Voucher Voucher::fromJson(const Json &json)
{
    Voucher voucher;
    voucher.name = stringFromJson(json, "name");
    voucher.amount = doubleFromJson(json, "amount");
    voucher.quantity = intFromJson(json, "quantity");
    return voucher;
}

Json Voucher::toJson() const
{
    return Json {
        {"name", name},
        {"amount", amount},
        {"quantity", quantity},
    };
}

} // namespace rivezivav_common

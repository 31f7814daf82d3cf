/*
 * Converts the loyalty object, which holds nothing but a nested "points" object, between struct
 * and JSON.
 */
#include "rivezivav_common/entities/loyalty_system.h"

using namespace kivo_json;

namespace rivezivav_common {

LoyaltySystem LoyaltySystem::fromJson(const Json &json)
{
    return LoyaltySystem {LoyaltyPoints::fromJson(requiredObject(json, "points"))};
}

Json LoyaltySystem::toJson() const
{
    return Json {{"points", points.toJson()}};
}

} // namespace rivezivav_common

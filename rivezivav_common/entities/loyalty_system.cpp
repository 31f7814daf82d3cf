#include "rivezivav_common/entities/loyalty_system.h"

LoyaltySystem LoyaltySystem::fromJson(const Json &json)
{
    return LoyaltySystem {LoyaltyPoints::fromJson(requiredObject(json, "points"))};
}

Json LoyaltySystem::toJson() const
{
    return Json {{"points", points.toJson()}};
}

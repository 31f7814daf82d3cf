/*
 * Adds the object level that the wire format puts around the loyalty points: {"points": {...}}.
 */
#pragma once

#include "rivezivav_common/entities/loyalty_points.h"

namespace rivezivav_common {

struct LoyaltySystem
{
    LoyaltyPoints points; // required

    static LoyaltySystem fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const LoyaltySystem &) const = default;
};

} // namespace rivezivav_common

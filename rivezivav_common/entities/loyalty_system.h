#pragma once

#include "rivezivav_common/entities/loyalty_points.h"

struct LoyaltySystem
{
    LoyaltyPoints points; // required

    static LoyaltySystem fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const LoyaltySystem &) const = default;
};

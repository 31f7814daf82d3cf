/*
 * Carries the loyalty points of a basket, with zero as the default of each count.
 */
#pragma once

#include "kivo_json/src/kivo_json_impl.h"

#include <cstdint>

namespace rivezivav_common {

// Bonus points; all three are integers.
struct LoyaltyPoints
{
    std::int64_t articles = 0;
    std::int64_t basketValue = 0;
    // A stored value, not a sum worked out here.
    std::int64_t overall = 0;

    static LoyaltyPoints fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const LoyaltyPoints &) const = default;
};

} // namespace rivezivav_common

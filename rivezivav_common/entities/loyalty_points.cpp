/*
 * Converts the three point counts between struct and JSON under the same keys.
 */
#include "rivezivav_common/entities/loyalty_points.h"

using namespace kivo_json;

namespace rivezivav_common {

LoyaltyPoints LoyaltyPoints::fromJson(const Json &json)
{
    LoyaltyPoints points;
    points.articles = intFromJson(json, "articles");
    points.basketValue = intFromJson(json, "basketValue");
    // Read as sent; it is not checked against the other two counts.
    points.overall = intFromJson(json, "overall");
    return points;
}

Json LoyaltyPoints::toJson() const
{
    return Json {
        {"articles", articles},
        {"basketValue", basketValue},
        {"overall", overall},
    };
}

} // namespace rivezivav_common

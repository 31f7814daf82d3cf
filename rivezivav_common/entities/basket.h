/*
 * Holds the content of a basket: its lines, vouchers, boxes, loyalty points and totals.
 */
#pragma once

#include "rivezivav_common/entities/basket_article.h"
#include "rivezivav_common/entities/basket_box.h"
#include "rivezivav_common/entities/loyalty_system.h"
#include "rivezivav_common/entities/voucher.h"

#include <cstdint>
#include <vector>

namespace rivezivav_common {

struct Basket
{
    std::vector<BasketArticle> models;
    std::vector<Voucher> vouchers;
    // Sent alongside the lines as a value of its own; code that changes the lines must update this
    // and the amount itself.
    std::int64_t quantity = 0;
    double amount = 0.0;
    LoyaltySystem loyaltySystem; // required
    std::vector<Box> boxes;

    static Basket fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const Basket &) const = default;
};

} // namespace rivezivav_common

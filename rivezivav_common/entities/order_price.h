#pragma once

#include "rivezivav_common/entities/double_value.h"

namespace rivezivav_common {

// The four amounts that an order price includes, each wrapped in an object.
struct OrderPriceIncludes
{
    DoubleValue shipping;   // all four required
    DoubleValue tip;
    DoubleValue donation;
    DoubleValue paymentFee;

    static OrderPriceIncludes fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const OrderPriceIncludes &) const = default;
};

struct OrderPrice
{
    double value = 0.0;
    OrderPriceIncludes includes; // required

    static OrderPrice fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const OrderPrice &) const = default;
};

} // namespace rivezivav_common

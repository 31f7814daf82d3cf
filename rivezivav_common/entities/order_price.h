#pragma once

#include "rivezivav_common/entities/double_value.h"

// The four amounts that an order price includes, each wrapped in an object.
struct OrderPriceIncludes
{
    DoubleValue shipping;   // all four required
    DoubleValue tip;
    DoubleValue donation;
    DoubleValue paymentFee;

    static OrderPriceIncludes fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const OrderPriceIncludes &) const = default;
};

struct OrderPrice
{
    double value = 0.0;
    OrderPriceIncludes includes; // required

    static OrderPrice fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const OrderPrice &) const = default;
};

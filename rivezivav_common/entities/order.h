#pragma once

#include "rivezivav_common/entities/file_url.h"
#include "rivezivav_common/entities/order_price.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rivezivav_common {

struct Order
{
    OrderPrice amount; // required object, not a number
    std::string currency;
    std::string currencyCode;
    std::string comment;
    std::int64_t minOrderAmount = 0; // an integer, unlike the other amounts
    double changeAmount = 0.0;
    std::vector<FileUrl> publicFileUrls;

    static Order fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const Order &) const = default;
};

} // namespace rivezivav_common

/*
 * Describes one entry of the basket's voucher list, kept apart from the basket lines.
 */
#pragma once

#include "kivo_json/src/kivo_json_impl.h"

#include <cstdint>
#include <string>

namespace rivezivav_common {

struct Voucher
{
    std::string name;
    double amount = 0.0;
    std::int64_t quantity = 0;

    static Voucher fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const Voucher &) const = default;
};

} // namespace rivezivav_common

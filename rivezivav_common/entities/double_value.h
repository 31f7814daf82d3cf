/*
 * Wraps a single number that travels as an object instead of a bare JSON number.
 */
#pragma once

#include "kivo_json/src/kivo_json_impl.h"

namespace rivezivav_common {

struct DoubleValue
{
    double value = 0.0;

    static DoubleValue fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const DoubleValue &) const = default;
};

} // namespace rivezivav_common

#pragma once

#include "kivo_json/src/kivo_json_impl.h"

struct DoubleValue
{
    double value = 0.0;

    static DoubleValue fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const DoubleValue &) const = default;
};

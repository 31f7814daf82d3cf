#pragma once

#include "kivo_json/src/kivo_json_impl.h"

#include <cstdint>
#include <string>

struct Voucher
{
    std::string name;
    double amount = 0.0;
    std::int64_t quantity = 0;

    static Voucher fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const Voucher &) const = default;
};

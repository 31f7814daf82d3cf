#pragma once

#include "kivo_json/src/kivo_json_impl.h"

#include <cstdint>
#include <string>

namespace rivezivav_common {

// An added topping, and also each removed ingredient of an article.
struct Topping
{
    std::string name;
    std::int64_t quantity = 0;
    double amount = 0.0;

    static Topping fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const Topping &) const = default;
};

} // namespace rivezivav_common

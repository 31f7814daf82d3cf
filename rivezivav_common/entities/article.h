#pragma once

#include "rivezivav_common/entities/topping.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rivezivav_common {

// The article of a basket line, and each slot of a menu.
struct Article
{
    std::string name;
    double amount = 0.0;
    std::int64_t quantity = 0;
    double deposit = 0.0;
    std::string comment;
    std::int64_t doCut = 0;
    std::vector<Topping> toppings;
    std::vector<Topping> removeables; // spelt so on the wire

    static Article fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const Article &) const = default;
};

} // namespace rivezivav_common

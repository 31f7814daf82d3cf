/*
 * Holds what the display shows of the store itself: a name and the pictures for its slideshow.
 */
#pragma once

#include "kivo_json/src/kivo_json_impl.h"

#include <string>
#include <vector>

namespace rivezivav_common {

struct Store
{
    std::string name;
    std::vector<std::string> images; // picture addresses, in slideshow order

    static Store fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const Store &) const = default;
};

} // namespace rivezivav_common

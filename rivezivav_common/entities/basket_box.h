#pragma once

#include "kivo_json/src/kivo_json_impl.h"

#include <cstdint>
#include <string>

namespace rivezivav_common {

// A box: a group of basket lines that name it in their boxId.
struct Box
{
    std::int64_t id = 0;
    std::string name;

    static Box fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const Box &) const = default;
};

} // namespace rivezivav_common

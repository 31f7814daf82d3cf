#pragma once

#include "kivo_json/src/kivo_json_impl.h"

#include <string>

namespace rivezivav_common {

// The address of one of the order's public files; `type` "ticket" is the receipt.
struct FileUrl
{
    std::string type;
    std::string url;

    static FileUrl fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const FileUrl &) const = default;
};

} // namespace rivezivav_common

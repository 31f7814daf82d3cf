#pragma once

#include "kivo_json/src/kivo_json_impl.h"

#include <string>

// The address of one of the order's public files; `type` "ticket" is the receipt.
struct FileUrl
{
    std::string type;
    std::string url;

    static FileUrl fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const FileUrl &) const = default;
};

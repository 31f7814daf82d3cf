/*
 * Converts a file address and its type between struct and JSON; the type is kept as free text,
 * without a check.
 */
#include "rivezivav_common/entities/file_url.h"

using namespace kivo_json;

namespace rivezivav_common {

FileUrl FileUrl::fromJson(const Json &json)
{
    FileUrl fileUrl;
    fileUrl.type = stringFromJson(json, "type");
    fileUrl.url = stringFromJson(json, "url");
    return fileUrl;
}

Json FileUrl::toJson() const
{
    return Json {
        {"type", type},
        {"url", url},
    };
}

} // namespace rivezivav_common

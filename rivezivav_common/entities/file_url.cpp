#include "rivezivav_common/entities/file_url.h"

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

/*
 * Converts the store's name and picture addresses between struct and JSON.
 */
#include "rivezivav_common/entities/store.h"

using namespace kivo_json;

namespace rivezivav_common {

Store Store::fromJson(const Json &json)
{
    Store store;
    store.name = stringFromJson(json, "name");
    // The elements are plain strings, not records, so the list needs its own element reader.
    store.images = listFromJson<std::string>(json, "images",
        [](const Json &element) { return requiredString(element); });
    return store;
}

Json Store::toJson() const
{
    return Json {
        {"name", name},
        {"images", images},
    };
}

} // namespace rivezivav_common

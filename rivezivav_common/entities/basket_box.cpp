/*
 * Converts a box between its struct and JSON; its "id" is what a basket line's "box_id" refers to.
 */
#include "rivezivav_common/entities/basket_box.h"

using namespace kivo_json;

namespace rivezivav_common {

Box Box::fromJson(const Json &json)
{
    Box box;
    box.id = intFromJson(json, "id");
    box.name = stringFromJson(json, "name");
    return box;
}

Json Box::toJson() const
{
    return Json {
        {"id", id},
        {"name", name},
    };
}

} // namespace rivezivav_common

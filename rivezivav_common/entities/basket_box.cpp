#include "rivezivav_common/entities/basket_box.h"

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

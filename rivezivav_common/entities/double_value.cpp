#include "rivezivav_common/entities/double_value.h"

DoubleValue DoubleValue::fromJson(const Json &json)
{
    return DoubleValue {doubleFromJson(json, "value")};
}

Json DoubleValue::toJson() const
{
    return Json {{"value", value}};
}

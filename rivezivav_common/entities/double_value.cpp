/*
 * Converts a number to and from an object with the single key "value", such as {"value": 2.5}.
 */
#include "rivezivav_common/entities/double_value.h"

using namespace kivo_json;

namespace rivezivav_common {

DoubleValue DoubleValue::fromJson(const Json &json)
{
    return DoubleValue {doubleFromJson(json, "value")};
}

Json DoubleValue::toJson() const
{
    return Json {{"value", value}};
}

} // namespace rivezivav_common

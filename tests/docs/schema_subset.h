#pragma once

#include "kivo_json/src/kivo_json_impl.h"

#include <string>
#include <vector>

// Checks a JSON value against the part of JSON Schema (draft 2020-12) that
// the message schema uses: $ref into $defs, type, properties, required,
// items, enum, anyOf, if/then/else and pattern. Any other keyword is itself
// reported, so the schema cannot rely on a check that is not made.
//
// Returns the problems found, each with the path of the value; none when the
// value conforms. With `reportUndeclaredKeys` every object key that no
// "properties" names is a problem too.
std::vector<std::string> schemaProblems(const kivo_json::Json &schema, const kivo_json::Json &value, bool reportUndeclaredKeys = false);

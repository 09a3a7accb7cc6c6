// A small JSON-schema checker: the subset the action framework attaches to
// parameters. Understood keywords: "type" (a name or a list of names:
// "string", "number", "integer", "boolean", "array", "object", "null"),
// "enum", "minLength"/"maxLength" (counted in Unicode characters),
// "minItems"/"maxItems", "items" (one schema for every element),
// "properties" and "required". Any other keyword is ignored.
#pragma once

#include <optional>
#include <string>

#include "lib/json/strict.h"

namespace runtime::actions {

// The first violation as a short message naming where it is ("ids[3]:
// longer than 128 characters"), or nothing when the value conforms.
// `where` prefixes the messages (the parameter's name).
std::optional<std::string> check_schema(const lib::json::Json& schema, const lib::json::Json& value,
                                        const std::string& where);

}  // namespace runtime::actions

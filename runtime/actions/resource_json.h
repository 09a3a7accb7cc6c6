// The JSON form of resources and errors as other programs read them:
//   {"address":…, "kind":…, "title":…, "actions":[{"name", "label",
//    "operation_type", "destructive", "placeholder"?, "params":[{"name",
//    "description", "required", "kind": "text"|"text_list", "schema"?}],
//    "contract"?: {"terms":[…], "resource_kind"?}, "unavailable"?: {"code",
//    "message"}}], "children":[…]}
// Keys keep this order; `depth` limits how many levels of children are
// written (children below it are left out, "child_count" tells how many).
#pragma once

#include <cstddef>
#include <limits>

#include "lib/json/strict.h"
#include "runtime/actions/action_spec.h"
#include "runtime/actions/executor.h"

namespace runtime::actions {

lib::json::Json resource_json(const Resource& resource,
                              std::size_t depth = std::numeric_limits<std::size_t>::max());
lib::json::Json error_json(const ActionError& error);
// {"operation_type":…, "kind":…, "payload": the payload as JSON}
lib::json::Json prepared_json(const Prepared& prepared);

}  // namespace runtime::actions

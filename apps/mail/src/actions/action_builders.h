// Action specifications that yield the client's encoded commands: a
// MailAction (operation type mutation) or a MailOperation (view or effect),
// and the parameters the client's actions share.
#pragma once

#include <string>

#include "actions/action_json.h"
#include "runtime/actions/action_spec.h"

namespace mail::actions {

runtime::actions::EncodedAction to_encoded(const EncodedMail& mail);

// Fixed definitions: every invocation yields the same encoded command.
runtime::actions::ActionSpec mutation_spec(std::string name, std::string label, const state::MailAction& action);
runtime::actions::ActionSpec view_spec(std::string name, std::string label, const MailOperation& operation);
runtime::actions::ActionSpec effect_spec(std::string name, std::string label, const MailOperation& operation);

// The "ids" list of the bulk actions: required, 1 to 256 texts of 1 to 128
// characters each.
inline constexpr const char* kIdsSchema =
    R"({"minItems":1,"maxItems":256,"items":{"type":"string","minLength":1,"maxLength":128}})";
runtime::actions::ActionParam ids_param(std::string description);

// A required "value" text.
runtime::actions::ActionParam value_param(std::string description);

// The "value" argument with white space trimmed; an invalid-arguments error
// when nothing is left.
std::variant<std::string, runtime::actions::ActionError> trimmed_value(const runtime::actions::ActionArgs& args);

}  // namespace mail::actions

/*
 * Builds the client's action specifications, each carrying a fixed encoded command, plus the
 * parameter definitions those actions share. The three spec builders differ only in operation type
 * and encoder: mutations take a MailAction, and views and effects take a MailOperation. In each
 * case the kind and payload from the action_json encoders become the framework's EncodedAction.
 * trimmed_value reads the "value" argument that value_param declares.
 */
#include "actions/action_builders.h"

#include <utility>

#include "state/text_rules.h"

namespace mail::actions {

using runtime::actions::ActionArgs;
using runtime::actions::ActionError;
using runtime::actions::ActionParam;
using runtime::actions::ActionSpec;
using runtime::actions::EncodedAction;
using runtime::actions::OperationType;

// Kind goes first and payload second, in the same order as EncodedMail.
EncodedAction to_encoded(const EncodedMail& mail) { return EncodedAction{mail.kind, mail.payload}; }

ActionSpec mutation_spec(std::string name, std::string label, const state::MailAction& action) {
    return ActionSpec::fixed(std::move(name), std::move(label), OperationType::mutation,
                             to_encoded(encode_mail_action(action)));
}

// View and effect specs encode the same way; only the OperationType tells the framework how to
// treat the invocation.
ActionSpec view_spec(std::string name, std::string label, const MailOperation& operation) {
    return ActionSpec::fixed(std::move(name), std::move(label), OperationType::view,
                             to_encoded(encode_mail_operation(operation)));
}

ActionSpec effect_spec(std::string name, std::string label, const MailOperation& operation) {
    return ActionSpec::fixed(std::move(name), std::move(label), OperationType::effect,
                             to_encoded(encode_mail_operation(operation)));
}

ActionParam ids_param(std::string description) {
    // The schema limits the ids list to 1–256 items when invoked, although the decoder itself
    // accepts up to kMaxIdsRead ids.
    return ActionParam::text_list("ids", std::move(description)).with_schema(kIdsSchema);
}

ActionParam value_param(std::string description) { return ActionParam::text("value", std::move(description)); }

std::variant<std::string, ActionError> trimmed_value(const ActionArgs& args) {
    // A missing argument is read as an empty text, so absent, empty and all-white-space values all
    // produce the same error. For example, "  Work " becomes "Work", and "   " becomes "" and is
    // refused.
    std::string v = state::trim_white_space(args.text("value").value_or(""));
    if (v.empty()) {
        return ActionError{std::string(runtime::actions::kInvalidArguments), "argument \"value\" is empty"};
    }
    return v;
}

}  // namespace mail::actions

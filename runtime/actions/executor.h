// Invoking an action: arguments read from JSON and checked against the
// definition's parameters on every call, the definition held to its operation type, the
// encoded action built and handed to the program's transport.
//
// Every failure is an ActionError and nothing is performed then: malformed
// JSON (kInvalidJson), an unknown argument, a missing one, a value of the
// wrong kind or one breaking the parameter's schema (kInvalidArguments), an
// unavailable action (its own code and message), a definition breaking its
// operation type (kOperationTypeViolation), or the transport's refusal.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "runtime/actions/action_spec.h"

namespace runtime::actions {

// Reads an arguments object ("" reads as {}) and checks it against the
// definition's parameters.
std::variant<ActionArgs, ActionError> check_arguments(const ActionSpec& definition, std::string_view args_json);

// What an invocation built, before it is performed.
struct Prepared {
    OperationType type = OperationType::view;
    EncodedAction action;
};

// Checks and builds without performing.
std::variant<Prepared, ActionError> prepare(const ActionSpec& definition, std::string_view args_json);

// Performs one encoded action of an operation type; nothing on success.
using Transport = std::function<std::optional<ActionError>(OperationType, const EncodedAction&)>;

// Finds the action on the resource, prepares it and hands it to the
// transport. An action name the resource does not list is kUnknownAction.
std::variant<Prepared, ActionError> dispatch_by(const Resource& resource, std::string_view action,
                                                std::string_view args_json, const Transport& transport);

}  // namespace runtime::actions

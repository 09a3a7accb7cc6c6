// The vocabulary of the action framework: what a program publishes to other
// programs and to accessibility clients.
//
// A Resource is something addressable (a mailbox, a folder, a message) with a
// kind, a title, an ordered list of action specifications and ordered
// children. An ActionSpec names one thing that can be done to its resource:
// its label, its parameters (each with an optional JSON schema), its
// operation type, whether it is destructive, an optional contract (ordered
// terms the caller must accept) and an optional unavailability. Invoking a
// definition with checked arguments yields an EncodedAction (a kind and a compact
// JSON payload) that the program's own dispatch admits and performs, or an
// ActionError (a code and a message).
//
// Nothing here performs anything: see executor.h for invocation.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runtime::actions {

// What invoking an action does: shows something (view), reaches outside the
// program or the device (effect), or changes stored data (mutation).
enum class OperationType { view, effect, mutation };

// "view", "effect", "mutation".
std::string_view operation_type_name(OperationType type);

struct EncodedAction {
    std::string kind;
    std::string payload;  // compact JSON
    bool operator==(const EncodedAction&) const = default;
};

// Error codes of the framework itself. Programs add their own (for example
// the code of an unavailability).
inline constexpr std::string_view kInvalidJson = "zelk.invalid_json";
inline constexpr std::string_view kInvalidArguments = "zelk.invalid_arguments";
inline constexpr std::string_view kUnknownResource = "zelk.unknown_resource";
inline constexpr std::string_view kUnknownAction = "zelk.unknown_action";
inline constexpr std::string_view kOperationTypeViolation = "zelk.operation_type";
inline constexpr std::string_view kRefused = "zelk.refused";

struct ActionError {
    std::string code;
    std::string message;
    bool operator==(const ActionError&) const = default;
};

// The checked arguments of one invocation, by parameter name.
class ActionArgs {
public:
    void set_text(std::string name, std::string value);
    void set_array(std::string name, std::vector<std::string> values);
    // The text argument of that name; nothing when absent or a list.
    std::optional<std::string> text(std::string_view name) const;
    // The list argument of that name; nothing when absent or a text.
    std::optional<std::vector<std::string>> array(std::string_view name) const;

private:
    std::map<std::string, std::variant<std::string, std::vector<std::string>>, std::less<>> values_;
};

enum class ParamKind { text, text_list };

struct ActionParam {
    std::string name;
    std::string description;
    bool required = true;
    ParamKind kind = ParamKind::text;
    // A JSON schema (as JSON text) every value is checked against; empty for
    // none. See schema.h for the understood subset.
    std::string schema;

    static ActionParam text(std::string name, std::string description);
    static ActionParam text_list(std::string name, std::string description);
    ActionParam with_schema(std::string schema_json) &&;
};

struct ActionUnavailable {
    std::string code;
    std::string message;
};

struct ActionContract {
    std::vector<std::string> terms;
    // The kind of resource the action works on or produces; empty for none.
    std::string resource_kind;
};

using Invocation = std::function<std::variant<EncodedAction, ActionError>(const ActionArgs&)>;

struct ActionSpec {
    std::string name;
    std::string label;
    std::string placeholder;
    std::vector<ActionParam> params;
    OperationType type = OperationType::view;
    bool is_destructive = false;
    std::optional<ActionContract> contract;
    std::optional<ActionUnavailable> unavailable;
    // Builds the encoded action from checked arguments.
    Invocation invoke;

    ActionSpec() = default;
    ActionSpec(std::string name, std::string label, OperationType type, Invocation invoke);
    // A definition that yields the same encoded action for every invocation.
    static ActionSpec fixed(std::string name, std::string label, OperationType type, EncodedAction action);

    ActionSpec destructive() &&;
    ActionSpec with_param(ActionParam param) &&;
    ActionSpec with_placeholder(std::string text) &&;
    ActionSpec with_contract(std::vector<std::string> terms, std::string resource_kind = {}) &&;
    ActionSpec unavailable_because(std::string code, std::string message) &&;
};

struct Resource {
    std::string address;
    std::string kind;
    std::string title;
    std::vector<ActionSpec> actions;
    std::vector<Resource> children;

    Resource() = default;
    Resource(std::string address, std::string kind, std::string title);
    Resource with_action(ActionSpec definition) &&;
    Resource with_child(Resource child) &&;

    const ActionSpec* action(std::string_view name) const;
    // This resource or the first descendant (depth first, in order) with that
    // address.
    const Resource* find(std::string_view address) const;
};

// Whether a definition keeps to its operation type: a destructive action is a
// mutation, a view is never destructive and never carries a contract, an
// effect carries a contract, and the definition can be invoked. The error names
// the action and the rule it breaks (code kOperationTypeViolation).
std::optional<ActionError> enforce_operation_type(const ActionSpec& definition);

}  // namespace runtime::actions

/*
 * Builders, lookups and the operation-type rule for the action vocabulary. The with_* and
 * destructive methods are rvalue-qualified and move *this out, so a chain on a temporary builds a
 * spec or resource without copying it. ActionArgs keeps each argument as either a text or a list,
 * in a map with a transparent comparator, so lookups by string_view need no temporary string.
 * Resource::find walks the tree in order, and enforce_operation_type checks a finished spec before
 * it is used.
 */
#include "runtime/actions/action_spec.h"

#include <utility>

namespace runtime::actions {

std::string_view operation_type_name(OperationType type) {
    switch (type) {
        case OperationType::view: return "view";
        case OperationType::effect: return "effect";
        case OperationType::mutation: return "mutation";
    }
    // The fallback covers a value outside the three enumerators, for example one made by casting
    // an integer; such a value is named "view".
    return "view";
}

// Setting a name again replaces the earlier value, even if the earlier one was a list.
void ActionArgs::set_text(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }

void ActionArgs::set_array(std::string name, std::vector<std::string> values) {
    values_[std::move(name)] = std::move(values);
}

// A value of the other kind answers like an absent one. The value is returned by copy.
std::optional<std::string> ActionArgs::text(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<std::vector<std::string>> ActionArgs::array(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    if (const auto* v = std::get_if<std::vector<std::string>>(&it->second)) return *v;
    return std::nullopt;
}

ActionParam ActionParam::text(std::string name, std::string description) {
    ActionParam p;
    p.name = std::move(name);
    p.description = std::move(description);
    p.kind = ParamKind::text;
    return p;
}

ActionParam ActionParam::text_list(std::string name, std::string description) {
    // Built from text, so required stays true and schema stays empty; only the kind changes.
    ActionParam p = text(std::move(name), std::move(description));
    p.kind = ParamKind::text_list;
    return p;
}

// Because it is callable only on an rvalue, the object it is called on is left moved-from; the
// returned value is the one to keep.
ActionParam ActionParam::with_schema(std::string schema_json) && {
    schema = std::move(schema_json);
    return std::move(*this);
}

ActionSpec::ActionSpec(std::string n, std::string l, OperationType t, Invocation i)
    : name(std::move(n)), label(std::move(l)), type(t), invoke(std::move(i)) {}

ActionSpec ActionSpec::fixed(std::string name, std::string label, OperationType type, EncodedAction action) {
    return ActionSpec(std::move(name), std::move(label), type,
                      [action = std::move(action)](const ActionArgs&) -> std::variant<EncodedAction, ActionError> {
                          return action;
                      });
}

ActionSpec ActionSpec::destructive() && {
    is_destructive = true;
    return std::move(*this);
}

ActionSpec ActionSpec::with_param(ActionParam param) && {
    params.push_back(std::move(param));
    return std::move(*this);
}

ActionSpec ActionSpec::with_placeholder(std::string text) && {
    placeholder = std::move(text);
    return std::move(*this);
}

ActionSpec ActionSpec::with_contract(std::vector<std::string> terms, std::string resource_kind) && {
    contract = ActionContract{std::move(terms), std::move(resource_kind)};
    return std::move(*this);
}

ActionSpec ActionSpec::unavailable_because(std::string code, std::string message) && {
    unavailable = ActionUnavailable{std::move(code), std::move(message)};
    return std::move(*this);
}

Resource::Resource(std::string a, std::string k, std::string t)
    : address(std::move(a)), kind(std::move(k)), title(std::move(t)) {}

Resource Resource::with_action(ActionSpec definition) && {
    actions.push_back(std::move(definition));
    return std::move(*this);
}

Resource Resource::with_child(Resource child) && {
    children.push_back(std::move(child));
    return std::move(*this);
}

// A linear scan, so if two actions share a name the first one wins. The pointer refers into the
// actions vector and is invalidated if that vector grows.
const ActionSpec* Resource::action(std::string_view name) const {
    for (const ActionSpec& a : actions) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

// Preorder, depth first: for root with children a (which holds a1) and b, find("a1") checks root,
// then a, then a1, and never reaches b.
const Resource* Resource::find(std::string_view wanted) const {
    if (address == wanted) return this;
    for (const Resource& c : children) {
        if (const Resource* r = c.find(wanted)) return r;
    }
    return nullptr;
}

std::optional<ActionError> enforce_operation_type(const ActionSpec& definition) {
    // Messages read like: action "x" (view) is destructive but only views.
    auto broken = [&](std::string_view rule) {
        return ActionError{std::string(kOperationTypeViolation),
                           "action \"" + definition.name + "\" (" + std::string(operation_type_name(definition.type)) + ") " +
                               std::string(rule)};
    };
    // This is checked before the type, so a missing invocation is reported whatever the type.
    if (!definition.invoke) return broken("cannot be invoked");
    switch (definition.type) {
        case OperationType::view:
            if (definition.is_destructive) return broken("is destructive but only views");
            if (definition.contract) return broken("carries a contract but only views");
            break;
        case OperationType::effect:
            if (definition.is_destructive) return broken("is destructive but is no mutation");
            if (!definition.contract) return broken("reaches outside without a contract");
            break;
        // A mutation may be destructive and may or may not carry a contract.
        case OperationType::mutation: break;
    }
    return std::nullopt;
}

}  // namespace runtime::actions

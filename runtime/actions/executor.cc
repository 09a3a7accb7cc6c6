/*
 * Turns a JSON arguments text into checked ActionArgs and then into a Prepared action.
 * check_arguments parses the text, rejects keys no parameter declares, then walks the declared
 * parameters in order, checking presence, kind and any schema before copying values out. prepare
 * runs the definition's own checks, then check_arguments, then invoke; dispatch_by finds the
 * action, prepares it and only then calls the transport. The first ActionError met is returned and
 * later steps never run.
 */
#include "runtime/actions/executor.h"

#include <set>
#include <string>
#include <vector>

#include "lib/json/strict.h"
#include "runtime/actions/schema.h"

namespace runtime::actions {
namespace {

using lib::json::Json;

// Arguments are flat: texts and lists of texts.
constexpr std::size_t kMaxArgumentDepth = 8;

// Every argument failure built here carries kInvalidArguments; only a parse failure uses
// kInvalidJson.
ActionError invalid(std::string message) { return ActionError{std::string(kInvalidArguments), std::move(message)}; }

}  // namespace

std::variant<ActionArgs, ActionError> check_arguments(const ActionSpec& definition, std::string_view args_json) {
    Json args = Json::object();
    // Only space, tab, CR and LF count as blank: "" or " \n" leaves args as the empty object,
    // which passes when no parameter is required.
    if (args_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        lib::Result<Json> parsed = lib::json::parse_strict(args_json, kMaxArgumentDepth);
        if (!parsed) return ActionError{std::string(kInvalidJson), "arguments are not valid JSON: " + parsed.error()};
        args = std::move(parsed).value();
    }
    // Valid JSON that is not an object, such as [] or null, stops here.
    if (!args.is_object()) return invalid("arguments must be a JSON object, got " + lib::json::type_name(args));

    std::set<std::string, std::less<>> known;
    for (const ActionParam& p : definition.params) known.insert(p.name);
    // Unknown keys are checked before any parameter, so {"x":1} with a required parameter missing
    // reports "x", not the missing one.
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (!known.count(it.key())) {
            return invalid("action \"" + definition.name + "\" takes no argument \"" + it.key() + "\"");
        }
    }

    ActionArgs out;
    for (const ActionParam& p : definition.params) {
        auto it = args.find(p.name);
        // An explicit null counts as absent: {"tag": null} is skipped when tag is optional and
        // reported missing when it is required.
        if (it == args.end() || it->is_null()) {
            if (p.required) return invalid("missing argument \"" + p.name + "\"");
            continue;
        }
        const Json& v = *it;
        if (p.kind == ParamKind::text) {
            if (!v.is_string()) return invalid("argument \"" + p.name + "\" must be a text, got " + lib::json::type_name(v));
        } else {
            if (!v.is_array()) return invalid("argument \"" + p.name + "\" must be a list of texts, got " + lib::json::type_name(v));
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (!v[i].is_string()) {
                    return invalid("argument \"" + p.name + "[" + std::to_string(i) + "]\" must be a text, got " +
                                   lib::json::type_name(v[i]));
                }
            }
        }
        // The schema is parsed on every call and checked only after the kind, so it sees a text or
        // a list of texts; an unparsable schema fails the call as invalid arguments.
        if (!p.schema.empty()) {
            lib::Result<Json> schema = lib::json::parse_strict(p.schema);
            if (!schema) return invalid("parameter \"" + p.name + "\" has an unreadable schema");
            if (auto bad = check_schema(*schema, v, p.name)) return invalid("argument " + *bad);
        }
        if (p.kind == ParamKind::text) {
            out.set_text(p.name, v.get<std::string>());
        } else {
            std::vector<std::string> values;
            values.reserve(v.size());
            for (const Json& e : v) values.push_back(e.get<std::string>());
            out.set_array(p.name, std::move(values));
        }
    }
    return out;
}

std::variant<Prepared, ActionError> prepare(const ActionSpec& definition, std::string_view args_json) {
    // The operation-type check runs first, so a broken definition is reported even when it is
    // unavailable or the arguments are bad.
    if (auto broken = enforce_operation_type(definition)) return *broken;
    if (definition.unavailable) return ActionError{definition.unavailable->code, definition.unavailable->message};
    std::variant<ActionArgs, ActionError> args = check_arguments(definition, args_json);
    if (auto* e = std::get_if<ActionError>(&args)) return *e;
    std::variant<EncodedAction, ActionError> built = definition.invoke(std::get<ActionArgs>(args));
    if (auto* e = std::get_if<ActionError>(&built)) return *e;
    return Prepared{definition.type, std::get<EncodedAction>(std::move(built))};
}

std::variant<Prepared, ActionError> dispatch_by(const Resource& resource, std::string_view action,
                                                std::string_view args_json, const Transport& transport) {
    const ActionSpec* definition = resource.action(action);
    if (definition == nullptr) {
        return ActionError{std::string(kUnknownAction),
                           "\"" + resource.address + "\" has no action \"" + std::string(action) + "\""};
    }
    std::variant<Prepared, ActionError> prepared = prepare(*definition, args_json);
    if (auto* e = std::get_if<ActionError>(&prepared)) return *e;
    const Prepared& p = std::get<Prepared>(prepared);
    // Arguments are checked before the transport is looked at, so bad input reports its own error
    // even where nothing performs actions.
    if (!transport) return ActionError{std::string(kRefused), "nothing performs actions here"};
    if (std::optional<ActionError> refused = transport(p.type, p.action)) return *refused;
    // On success the caller gets back the same Prepared the transport was given.
    return prepared;
}

}  // namespace runtime::actions

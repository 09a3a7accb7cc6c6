/*
 * Builds the JSON description of resources, errors and prepared actions. resource_json writes a
 * resource's own fields and one spec_json object per action, then recurses into children with
 * depth lowered by one until it reaches zero. error_json and prepared_json each turn one value
 * into a small object.
 */
#include "runtime/actions/resource_json.h"

namespace runtime::actions {

using lib::json::Json;

namespace {

Json spec_json(const ActionSpec& a) {
    Json j = Json::object();
    j["name"] = a.name;
    j["label"] = a.label;
    j["operation_type"] = std::string(operation_type_name(a.type));
    j["destructive"] = a.is_destructive;
    // Unlike label, an empty placeholder is left out rather than written as "".
    if (!a.placeholder.empty()) j["placeholder"] = a.placeholder;
    Json params = Json::array();
    for (const ActionParam& p : a.params) {
        Json pj = Json::object();
        pj["name"] = p.name;
        pj["description"] = p.description;
        pj["required"] = p.required;
        pj["kind"] = p.kind == ParamKind::text ? "text" : "text_list";
        if (!p.schema.empty()) {
            // A schema text that fails to parse is left out of the description without any error.
            lib::Result<Json> schema = lib::json::parse_strict(p.schema);
            if (schema) pj["schema"] = std::move(schema).value();
        }
        params.push_back(std::move(pj));
    }
    j["params"] = std::move(params);
    if (a.contract) {
        Json c = Json::object();
        c["terms"] = a.contract->terms;
        if (!a.contract->resource_kind.empty()) c["resource_kind"] = a.contract->resource_kind;
        j["contract"] = std::move(c);
    }
    if (a.unavailable) {
        j["unavailable"] = Json{{"code", a.unavailable->code}, {"message", a.unavailable->message}};
    }
    return j;
}

}  // namespace

Json resource_json(const Resource& r, std::size_t depth) {
    Json j = Json::object();
    j["address"] = r.address;
    j["kind"] = r.kind;
    j["title"] = r.title;
    Json actions = Json::array();
    for (const ActionSpec& a : r.actions) actions.push_back(spec_json(a));
    j["actions"] = std::move(actions);
    // With depth 1 the resource lists its children, and each child shows only child_count for its
    // own children.
    if (depth == 0) {
        j["child_count"] = r.children.size();
    } else {
        Json children = Json::array();
        for (const Resource& c : r.children) children.push_back(resource_json(c, depth - 1));
        j["children"] = std::move(children);
    }
    return j;
}

Json error_json(const ActionError& error) { return Json{{"code", error.code}, {"message", error.message}}; }

Json prepared_json(const Prepared& p) {
    Json j = Json::object();
    j["operation_type"] = std::string(operation_type_name(p.type));
    j["kind"] = p.action.kind;
    // A payload that parses as JSON is embedded as that value, so {"a":1} becomes an object; any
    // other payload is written as a string.
    lib::Result<Json> payload = lib::json::parse_strict(p.action.payload);
    if (payload) {
        j["payload"] = std::move(payload).value();
    } else {
        j["payload"] = p.action.payload;
    }
    return j;
}

}  // namespace runtime::actions

/*
 * Checks a JSON value against a schema object, returning the first failing rule as a message
 * prefixed with the value's path. Rules run in a fixed order: type, enum, then length bounds for
 * texts, item bounds and per-item schemas for arrays, and required and properties for objects.
 * Array items and object members recurse with the path extended as "name[i]" or "name.key". A
 * schema that is not an object, or has none of these keys, accepts every value.
 */
#include "runtime/actions/schema.h"

#include <cstddef>
#include <string_view>

namespace runtime::actions {
namespace {

using lib::json::Json;

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes C3 A9,
// counts as one; the bytes are not checked for validity.
std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

bool is_type(const Json& v, std::string_view type) {
    if (type == "string") return v.is_string();
    if (type == "number") return v.is_number();
    // A float with no fraction also counts as an integer: 3.0 passes, 3.5 does not.
    if (type == "integer") return v.is_number_integer() || (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<long long>(v.get<double>())));
    if (type == "boolean") return v.is_boolean();
    if (type == "array") return v.is_array();
    if (type == "object") return v.is_object();
    if (type == "null") return v.is_null();
    // An unrecognised type name matches nothing.
    return false;
}

std::optional<std::size_t> bound(const Json& schema, const char* key) {
    auto it = schema.find(key);
    // A bound not stored as an unsigned number, such as -1 or 2.5, is ignored.
    if (it == schema.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::size_t>();
}

std::string plural(std::size_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

std::optional<std::string> check_schema(const Json& schema, const Json& value, const std::string& where) {
    if (!schema.is_object()) return std::nullopt;
    if (auto t = schema.find("type"); t != schema.end()) {
        bool any = false;
        std::string names;
        if (t->is_string()) {
            any = is_type(value, t->get<std::string>());
            names = t->get<std::string>();
        } else if (t->is_array()) {
            for (const Json& one : *t) {
                if (!one.is_string()) continue;
                if (!names.empty()) names += " or ";
                names += one.get<std::string>();
                any = any || is_type(value, one.get<std::string>());
            }
        } else {
            // A "type" that is neither a name nor a list puts no limit on the value.
            any = true;
        }
        if (!any) return where + ": expected " + names + ", got " + lib::json::type_name(value);
    }
    if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
        bool found = false;
        // enum compares whole values with Json equality, so "1" does not match 1.
        for (const Json& one : *e) found = found || one == value;
        if (!found) return where + ": not one of the allowed values";
    }
    if (value.is_string()) {
        const std::size_t n = utf8_chars(value.get_ref<const std::string&>());
        if (auto lo = bound(schema, "minLength"); lo && n < *lo) {
            return where + ": shorter than " + plural(*lo, "character");
        }
        if (auto hi = bound(schema, "maxLength"); hi && n > *hi) {
            return where + ": longer than " + plural(*hi, "character");
        }
    }
    if (value.is_array()) {
        if (auto lo = bound(schema, "minItems"); lo && value.size() < *lo) {
            return where + ": fewer than " + plural(*lo, "item");
        }
        if (auto hi = bound(schema, "maxItems"); hi && value.size() > *hi) {
            return where + ": more than " + plural(*hi, "item");
        }
        if (auto items = schema.find("items"); items != schema.end() && items->is_object()) {
            for (std::size_t i = 0; i < value.size(); ++i) {
                // Only an object under "items" is applied, and the first failing element ends the
                // check.
                if (auto bad = check_schema(*items, value[i], where + "[" + std::to_string(i) + "]")) return bad;
            }
        }
    }
    if (value.is_object()) {
        if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
            for (const Json& name : *req) {
                if (name.is_string() && !value.contains(name.get<std::string>())) {
                    return where + ": missing \"" + name.get<std::string>() + "\"";
                }
            }
        }
        if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
            for (auto it = props->begin(); it != props->end(); ++it) {
                auto member = value.find(it.key());
                // A property missing from the value is skipped; presence is enforced only through
                // "required", which runs first.
                if (member == value.end()) continue;
                if (auto bad = check_schema(it.value(), *member, where + "." + it.key())) return bad;
            }
        }
    }
    return std::nullopt;
}

}  // namespace runtime::actions

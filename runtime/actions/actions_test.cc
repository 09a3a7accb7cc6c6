/*
 * Tests the action framework through its public entry points. prepare checks argument JSON against
 * a spec's parameter kinds and schemas. enforce_operation_type rejects specs that break their
 * type's rules, and dispatch_by chains lookup, availability, argument checks and a caller-supplied
 * transport. resource_json serialises a resource tree. Most tests are tables of cases run under
 * SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/json/strict.h"
#include "runtime/actions/action_spec.h"
#include "runtime/actions/executor.h"
#include "runtime/actions/resource_json.h"

namespace runtime::actions {
namespace {

// The ids list must have 1 to 256 items, each 1 to 128 characters long; the cases below probe each
// bound from both sides.
const char* kIdsSchema =
    R"({"minItems":1,"maxItems":256,"items":{"type":"string","minLength":1,"maxLength":128}})";

// A bulk-style action: "ids" (schema) plus an optional "note" text; yields
// the ids joined into the payload so the test sees what arrived.
ActionSpec bulk_spec() {
    ActionParam note = ActionParam::text("note", "A note");
    note.required = false;
    return ActionSpec("archive", "Archive", OperationType::mutation,
                      [](const ActionArgs& args) -> std::variant<EncodedAction, ActionError> {
                          // Dereferencing the ids array relies on prepare having already rejected
                          // input without a valid list. The optional note falls back to an empty
                          // text.
                          lib::json::Json j = {{"ids", *args.array("ids")}, {"note", args.text("note").value_or("")}};
                          return EncodedAction{"test.action", lib::json::dump(j)};
                      })
        .with_param(ActionParam::text_list("ids", "Ids").with_schema(kIdsSchema))
        .with_param(std::move(note));
}

// For example, ids_json(2, 3) gives {"ids":["aaa","aaa"]}.
std::string ids_json(std::size_t n, std::size_t length = 8) {
    lib::json::Json ids = lib::json::Json::array();
    for (std::size_t i = 0; i < n; ++i) ids.push_back(std::string(length, 'a'));
    return lib::json::dump(lib::json::Json{{"ids", ids}});
}

TEST(ActionArguments, CheckedAgainstKindsAndSchemas) {
    const std::string ellipses(128, 'x');
    std::string multibyte;  // 128 characters of two bytes each
    // 256 bytes forming 128 two-byte characters are accepted, so maxLength counts characters, not
    // bytes.
    for (int i = 0; i < 128; ++i) multibyte += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string args;
        std::string code;  // empty: accepted
        std::string message_part;
    };
    // Parse failures (malformed text, a repeated key, too much nesting) give invalid_json;
    // well-formed JSON that does not fit the spec gives invalid_arguments. Empty input is treated
    // like an object with no arguments.
    const std::vector<Case> cases = {
        {"one id", R"({"ids":["a"]})", "", ""},
        {"256 ids", ids_json(256), "", ""},
        {"128 characters", ids_json(1, 128), "", ""},
        {"128 two-byte characters", R"({"ids":[")" + multibyte + R"("]})", "", ""},
        {"with the optional text", R"({"ids":["a"],"note":"n"})", "", ""},
        {"null optional", R"({"ids":["a"],"note":null})", "", ""},
        {"no ids", R"({})", "zelk.invalid_arguments", "missing argument \"ids\""},
        {"empty input", "", "zelk.invalid_arguments", "missing argument \"ids\""},
        {"empty list", R"({"ids":[]})", "zelk.invalid_arguments", "fewer than 1 item"},
        {"257 ids", ids_json(257), "zelk.invalid_arguments", "more than 256 items"},
        {"id of 129 characters", ids_json(1, 129), "zelk.invalid_arguments", "ids[0]: longer than 128 characters"},
        {"empty id", R"({"ids":["a",""]})", "zelk.invalid_arguments", "ids[1]: shorter than 1 character"},
        {"text where a list is expected", R"({"ids":"a"})", "zelk.invalid_arguments", "must be a list of texts"},
        {"number inside the list", R"({"ids":["a",3]})", "zelk.invalid_arguments", "ids[1]\" must be a text"},
        {"list where a text is expected", R"({"ids":["a"],"note":["x"]})", "zelk.invalid_arguments",
         "\"note\" must be a text, got array"},
        {"unknown argument", R"({"ids":["a"],"folder":"x"})", "zelk.invalid_arguments", "no argument \"folder\""},
        {"not an object", R"(["a"])", "zelk.invalid_arguments", "must be a JSON object"},
        {"malformed", R"({"ids":[)", "zelk.invalid_json", "not valid JSON"},
        {"duplicate key", R"({"ids":["a"],"ids":["b"]})", "zelk.invalid_json", "duplicate key"},
        {"too deep", R"({"ids":[[[[[[[[[["a"]]]]]]]]]]})", "zelk.invalid_json", ""},
    };
    const ActionSpec definition = bulk_spec();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted Prepared carries the spec's operation type together with the encoded action.
        std::variant<Prepared, ActionError> r = prepare(definition, c.args);
        if (c.code.empty()) {
            ASSERT_TRUE(std::holds_alternative<Prepared>(r)) << std::get<ActionError>(r).message;
            EXPECT_EQ(std::get<Prepared>(r).type, OperationType::mutation);
        } else {
            ASSERT_TRUE(std::holds_alternative<ActionError>(r));
            EXPECT_EQ(std::get<ActionError>(r).code, c.code);
            EXPECT_NE(std::get<ActionError>(r).message.find(c.message_part), std::string::npos)
                << std::get<ActionError>(r).message;
        }
    }
}

TEST(ActionArguments, ReachTheInvocationInOrder) {
    std::variant<Prepared, ActionError> r = prepare(bulk_spec(), R"({"note":"n","ids":["b","a","b"]})");
    ASSERT_TRUE(std::holds_alternative<Prepared>(r));
    // The list keeps its order and its repeated item, and the note arrives even though it came
    // first in the input.
    EXPECT_EQ(std::get<Prepared>(r).action.payload, R"({"ids":["b","a","b"],"note":"n"})");
}

TEST(OperationTypes, EachSpecKeepsToItsType) {
    // Each case builds a fresh fixed spec and applies its modifiers to the temporary.
    auto definition = [](OperationType t) { return ActionSpec::fixed("x", "X", t, EncodedAction{"k", "1"}); };
    struct Case {
        const char* name;
        ActionSpec definition;
        bool ok;
    };
    std::vector<Case> cases;
    cases.push_back({"plain view", definition(OperationType::view), true});
    cases.push_back({"destructive view", definition(OperationType::view).destructive(), false});
    cases.push_back({"view with contract", definition(OperationType::view).with_contract({"mail"}), false});
    cases.push_back({"effect with contract", definition(OperationType::effect).with_contract({"network"}), true});
    cases.push_back({"effect without contract", definition(OperationType::effect), false});
    cases.push_back({"destructive effect", definition(OperationType::effect).with_contract({"a"}).destructive(), false});
    cases.push_back({"destructive mutation", definition(OperationType::mutation).destructive(), true});
    // A nullptr Invocation is an empty std::function, which enforce_operation_type reports as not
    // invokable.
    cases.push_back({"no invocation", ActionSpec("x", "X", OperationType::mutation, nullptr), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ActionError> e = enforce_operation_type(c.definition);
        EXPECT_EQ(!e.has_value(), c.ok);
        if (e) {
            EXPECT_EQ(e->code, "zelk.operation_type");
            // A broken definition is never performed.
            bool performed = false;
            // dispatch_by must refuse the broken spec before calling the transport, so performed
            // stays false.
            Resource r = Resource("r", "k", "R").with_action(c.definition);
            auto out = dispatch_by(r, "x", "", [&](OperationType, const EncodedAction&) -> std::optional<ActionError> {
                performed = true;
                return std::nullopt;
            });
            EXPECT_TRUE(std::holds_alternative<ActionError>(out));
            EXPECT_FALSE(performed);
        }
    }
}

TEST(Dispatch, PerformsOnlyWhatPassesEveryCheck) {
    Resource r = Resource("mail.mailbox", "mail.mailbox", "Mailbox")
                     .with_action(bulk_spec())
                     .with_action(ActionSpec::fixed("refresh", "Refresh", OperationType::effect, {"k", "\"R\""})
                                      .with_contract({"network"})
                                      .unavailable_because("account_offline", "No connected account"));
    std::vector<EncodedAction> performed;
    // The transport records each action it is handed and then refuses any whose payload contains
    // "refuse". A refused action is still counted as handed over.
    auto transport = [&](OperationType, const EncodedAction& a) -> std::optional<ActionError> {
        performed.push_back(a);
        if (a.payload.find("refuse") != std::string::npos) return ActionError{"zelk.refused", "no"};
        return std::nullopt;
    };
    struct Case {
        const char* name;
        const char* action;
        const char* args;
        std::string code;
        std::size_t performed_after;
    };
    // performed is never cleared, so performed_after is a running total: only the first and last
    // cases reach the transport.
    const std::vector<Case> cases = {
        {"accepted", "archive", R"({"ids":["a"]})", "", 1},
        {"unknown action", "explode", "", "zelk.unknown_action", 1},
        {"unavailable", "refresh", "", "account_offline", 1},
        {"schema violation", "archive", R"({"ids":[]})", "zelk.invalid_arguments", 1},
        {"refused by the transport", "archive", R"({"ids":["refuse"]})", "zelk.refused", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = dispatch_by(r, c.action, c.args, transport);
        if (c.code.empty()) {
            EXPECT_TRUE(std::holds_alternative<Prepared>(out));
        } else {
            ASSERT_TRUE(std::holds_alternative<ActionError>(out));
            EXPECT_EQ(std::get<ActionError>(out).code, c.code);
        }
        EXPECT_EQ(performed.size(), c.performed_after);
    }
}

TEST(ResourceJson, KeepsOrderMarksAndDepth) {
    Resource r = Resource("root", "k.root", "Root")
                     .with_action(bulk_spec().destructive().with_placeholder("ids…"))
                     .with_child(Resource("a", "k.a", "A").with_child(Resource("a1", "k.a", "A1")))
                     .with_child(Resource("b", "k.b", "B"));
    // With the default depth the JSON holds grandchildren in order. The schema appears as a parsed
    // object, so maxItems compares as the number 256.
    lib::json::Json j = resource_json(r);
    EXPECT_EQ(j["children"][0]["address"], "a");
    EXPECT_EQ(j["children"][1]["address"], "b");
    EXPECT_EQ(j["children"][0]["children"][0]["title"], "A1");
    EXPECT_EQ(j["actions"][0]["destructive"], true);
    EXPECT_EQ(j["actions"][0]["params"][0]["schema"]["maxItems"], 256);
    EXPECT_EQ(j["actions"][0]["placeholder"], "ids…");
    // At depth 0 the children are left out and only their count is given.
    lib::json::Json shallow = resource_json(r, 0);
    EXPECT_FALSE(shallow.contains("children"));
    EXPECT_EQ(shallow["child_count"], 2);
    // find reaches a grandchild and returns nullptr for an address that is not in the tree.
    EXPECT_EQ(r.find("a1")->title, "A1");
    EXPECT_EQ(r.find("zzz"), nullptr);
}

}  // namespace
}  // namespace runtime::actions

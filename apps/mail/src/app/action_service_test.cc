/*
 * Exercises the service functions through an ExternalSurface over the sample mailbox. It checks
 * the resource tree and how performed actions show in the next listing, and that every refused
 * invocation leaves the listing byte-for-byte unchanged. It also checks that view actions queue UI
 * intents while search results open messages, and how bus error names are formed from error codes.
 * Sample wires the shared state, an in-memory document and an action registry, whose decoder both
 * marks the state changed and applies the decoded action to the document, then attaches them to
 * the surface.
 */
#include <gtest/gtest.h>

#include "actions/addresses.h"
#include "app/action_bus.h"
#include "app/action_service.h"
#include "app/external_surface.h"
#include "doc/apply.h"
#include "doc/reflect.h"
#include "engine/sample_mailbox.h"
#include "lib/json/strict.h"

namespace mail::app {
namespace {

using lib::json::Json;
using runtime::actions::ActionError;

// The sample mailbox with an in-memory document behind the "mail.action"
// decoder, as the application registers it.
struct Sample {
    // surface is built from state, and members initialise in declaration order, so state must stay
    // declared before surface.
    state::SharedMailState state = state::make_shared_state(engine::sample_mail_state());
    runtime::persist::Doc doc = runtime::persist::Doc::open_in_memory();
    runtime::ui::ActionRegistry registry;
    ExternalSurface surface{state};
    Sample() {
        // The state is marked initialised and the document seeded with a copy of every stored
        // message before the surface is attached.
        state->borrow_mut()->initialised = true;
        std::vector<state::MailMessage> all;
        // The store hands out pointers, so each message is copied into a vector for
        // upsert_fetched.
        for (const state::MailMessage* m : state->borrow()->store.all()) all.push_back(*m);
        EXPECT_TRUE(doc::upsert_fetched(doc, all));
        // Like the application's decoder, it touches the state too.
        registry.register_decoder(std::string(actions::kActionKind), [this](std::string_view payload) -> lib::Status {
            lib::Result<state::MailAction> a = actions::decode_mail_action(payload);
            if (!a) return a.take_error();
            state->borrow_mut()->changed = true;
            return doc::apply_action(doc, *a);
        });
        surface.attach(&doc, &registry, false);
    }
    Json list(const std::string& address = "") {
        ServiceAnswer a = list_resources(surface, address);
        EXPECT_TRUE(std::holds_alternative<std::string>(a));
        // On a non-string answer the expectation fails and a null Json comes back, so later checks
        // fail instead of dereferencing a missing parse.
        return std::holds_alternative<std::string>(a) ? *lib::json::parse_strict(std::get<std::string>(a)) : Json();
    }
    ServiceAnswer invoke(const std::string& address, const std::string& action, const std::string& args = "") {
        return invoke_action(surface, address, action, args);
    }
    state::MailMessage first_inbox() {
        auto s = state->borrow();
        return *s->store.messages_in(state::FolderRole::Inbox).front();
    }
    const state::MailMessage* get(const state::MessageId& id) { return state->borrow()->store.get(id); }
};

// Errors map to their code, and every other answer, a string or a Deferred, maps to "ok".
std::string code(const ServiceAnswer& a) {
    return std::holds_alternative<ActionError>(a) ? std::get<ActionError>(a).code : "ok";
}

TEST(ActionService, TreeAndChangesSeenByTheNextList) {
    Sample s;
    const Json root = s.list();
    EXPECT_EQ(root["address"], "mail.mailbox");
    std::vector<std::string> titles;
    for (const Json& c : root["children"]) titles.push_back(c["title"]);
    // The root's children come in a fixed order, with the accounts node first and then the
    // folders.
    EXPECT_EQ(titles, (std::vector<std::string>{"Accounts", "Inbox", "Starred", "Sent", "Drafts", "Archive", "Junk", "Trash"}));
    // The first account node's title carries the " · Active" suffix.
    EXPECT_NE(root["children"][0]["children"][0]["title"].get<std::string>().find(" · Active"), std::string::npos);

    const state::MailMessage m = s.first_inbox();
    const std::string addr = actions::message_address(m.id.text());
    const std::string id = m.id.text();
    struct Case {
        const char* name;
        std::string address;
        std::string action;
        std::string args;
        std::function<bool(const state::MailMessage&)> holds;
    };
    // The cases run in order on one message, each building on the last: the label trimmed from "
    // Travel " to "Travel" is the one "remove-label-0" removes, and archive, trash, read, unread
    // and archive follow.
    const std::vector<Case> cases = {
        {"star", addr, "star", "", [&](const state::MailMessage& x) { return x.starred != m.starred; }},
        {"label", addr, "add-label", R"({"value":" Travel "})",
         [](const state::MailMessage& x) { return x.labels == std::vector<std::string>{"Travel"}; }},
        {"remove label", addr, "remove-label-0", "", [](const state::MailMessage& x) { return x.labels.empty(); }},
        {"archive", addr, "archive", "", [](const state::MailMessage& x) { return x.folder == state::FolderRole::Archive; }},
        {"bulk trash", "mail.mailbox", "move-messages-to-trash", R"({"ids":[")" + id + R"("]})",
         [](const state::MailMessage& x) { return x.folder == state::FolderRole::Trash; }},
        {"bulk read", "mail.mailbox", "mark-messages-read", R"({"ids":[")" + id + R"("]})",
         [](const state::MailMessage& x) { return x.read; }},
        {"bulk unread", "mail.mailbox", "mark-messages-unread", R"({"ids":[")" + id + R"("]})",
         [](const state::MailMessage& x) { return !x.read; }},
        {"bulk archive", "mail.mailbox", "archive-messages", R"({"ids":[")" + id + R"("]})",
         [](const state::MailMessage& x) { return x.folder == state::FolderRole::Archive; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceAnswer a = s.invoke(c.address, c.action, c.args);
        // The streamed message is evaluated only on failure, when the answer is an ActionError.
        ASSERT_EQ(code(a), "ok") << std::get<ActionError>(a).message;
        ASSERT_NE(s.get(m.id), nullptr);
        EXPECT_TRUE(c.holds(*s.get(m.id)));
    }
    // The message's own resource reads the new state.
    EXPECT_EQ(s.list(addr)["title"].get<std::string>().rfind("★ ", 0), m.starred ? std::string::npos : 0u);

    // Purging is refused outside Trash, so the message is trashed first; once purged it is gone
    // and its address resolves to nothing.
    ASSERT_EQ(code(s.invoke("mail.mailbox", "move-messages-to-trash", R"({"ids":[")" + id + R"("]})")), "ok");
    ASSERT_EQ(code(s.invoke("mail.mailbox", "purge-trashed-messages", R"({"ids":[")" + id + R"("]})")), "ok");
    EXPECT_EQ(s.get(m.id), nullptr);
    EXPECT_EQ(code(s.invoke(addr, "open")), "zelk.unknown_resource");

    // The folder name is trimmed to "Receipts" and the folder appears as the root's last child,
    // its second action marked destructive.
    ASSERT_EQ(code(s.invoke("mail.mailbox", "new-folder", R"({"value":"  Receipts "})")), "ok");
    const Json after = s.list();
    EXPECT_EQ(after["children"].back()["title"], "Receipts");
    EXPECT_EQ(after["children"].back()["actions"][1]["destructive"], true);
}

TEST(ActionService, RefusalsChangeNothing) {
    Sample s;
    const std::string id = s.first_inbox().id.text();
    const std::string before = lib::json::dump(s.list());
    std::string many = "[";
    // 257 copies of one id, comma-separated, are more than archive-messages accepts.
    for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + "\"" + id + "\"";
    many += "]";
    struct Case {
        const char* name;
        std::string address;
        std::string action;
        std::string args;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"no ids", "mail.mailbox", "archive-messages", "{}", "zelk.invalid_arguments"},
        {"257 ids", "mail.mailbox", "archive-messages", R"({"ids":)" + many + "}", "zelk.invalid_arguments"},
        {"id of 129 characters", "mail.mailbox", "move-messages-to-trash", R"({"ids":[")" + std::string(129, 'a') + R"("]})",
         "zelk.invalid_arguments"},
        {"list for a text", "mail.mailbox", "new-folder", R"({"value":["a"]})", "zelk.invalid_arguments"},
        {"malformed JSON", "mail.mailbox", "archive-messages", R"({"ids":)", "zelk.invalid_json"},
        {"unknown address", "mail.message:00000000-0000-4000-8000-000000000000", "star", "", "zelk.unknown_resource"},
        {"unknown action", "mail.mailbox", "explode", "", "zelk.unknown_action"},
        {"offline refresh", "mail.mailbox", "refresh", "", "account_offline"},
        // Made whole or not at all.
        {"archive of a known and an unknown id", "mail.mailbox", "archive-messages",
         R"({"ids":[")" + id + R"(","00000000-0000-4000-8000-000000000000"]})", "zelk.refused"},
        {"read of a known id and no id", "mail.mailbox", "mark-messages-read", R"({"ids":[")" + id + R"(","nope"]})",
         "zelk.refused"},
        {"purge of an Inbox message", "mail.mailbox", "purge-trashed-messages", R"({"ids":[")" + id + R"("]})",
         "zelk.refused"},
        {"unread of an unread message", "mail.mailbox", "mark-messages-unread", R"({"ids":[")" + id + R"("]})",
         "zelk.refused"},
    };
    // The "unread of an unread message" case depends on this message starting unread.
    ASSERT_FALSE(s.first_inbox().read);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code(s.invoke(c.address, c.action, c.args)), c.code);
        // Each refused case is checked against the listing dumped before any case ran, so a
        // partial change by any of them shows here.
        EXPECT_EQ(lib::json::dump(s.list()), before);
    }
    EXPECT_EQ(code(list_resources(s.surface, "mail.nowhere")), "zelk.unknown_resource");
    // No refused invocation left a UI intent queued.
    EXPECT_TRUE(s.state->borrow()->pending_ui_intents().empty());
}

TEST(ActionService, ViewsAndSearchResultsReveal) {
    Sample s;
    const state::MailMessage m = s.first_inbox();
    // reply-all and compose leave the mailbox unchanged and queue intents in call order: reply-all
    // about m, then a new message.
    ASSERT_EQ(code(s.invoke(actions::message_address(m.id.text()), "reply-all")), "ok");
    ASSERT_EQ(code(s.invoke("mail.mailbox", "compose")), "ok");
    EXPECT_EQ(s.state->borrow()->pending_ui_intents(),
              (std::vector<state::UiIntent>{state::UiIntent::about(state::UiIntent::Kind::ReplyAll, m.id),
                                            state::UiIntent::of(state::UiIntent::Kind::ComposeNew)}));
    // Opening a folder resource switches the shown folder.
    ASSERT_EQ(code(s.invoke("mail.folder:trash", "open")), "ok");
    EXPECT_EQ(s.state->borrow()->folder, state::FolderRole::Trash);

    // Opening a message marks it read: another program's "open" is refused
    // with nothing changed; the user's choice of a search result opens it.
    const std::string listed = lib::json::dump(s.list());
    const ServiceAnswer opened = s.invoke(actions::message_address(m.id.text()), "open");
    ASSERT_EQ(code(opened), "zelk.refused");
    EXPECT_EQ(std::get<runtime::actions::ActionError>(opened).message,
              "Open message must use the admitted mutable operation path");
    EXPECT_EQ(lib::json::dump(s.list()), listed);
    // The refused open also selected nothing.
    EXPECT_FALSE(s.state->borrow()->selected);

    EXPECT_FALSE(s.surface.refresh_catalogue());
    const std::vector<std::string> found = initial_result_set(s.surface, {"spatial"});
    ASSERT_FALSE(found.empty());
    const std::vector<runtime::search::SearchResult> metas = result_metas(s.surface, found);
    ASSERT_EQ(metas.size(), found.size());
    // Every matched title contains "patial", whether or not its first letter is capitalised.
    for (const auto& r : metas) EXPECT_NE(r.title.find("patial"), std::string::npos) << r.title;
    const std::string target = found.front();
    // activate_result returns no error on success, so ASSERT_FALSE means the result opened.
    ASSERT_FALSE(activate_result(s.surface, target));
    {
        auto st = s.state->borrow();
        ASSERT_TRUE(st->selected);
        // The selection now names the activated result, and its message is shown.
        EXPECT_EQ(actions::message_address(st->selected->text()), target);
        EXPECT_NE(st->shown_message(), nullptr);
    }
    // Searching the same terms within {target} keeps exactly target.
    EXPECT_EQ(subsearch_result_set(s.surface, {target}, {"spatial"}), std::vector<std::string>{target});
    // An id that leads nowhere answers an error.
    EXPECT_TRUE(activate_result(s.surface, "mail.message:nope"));
    launch_search(s.surface, {"spatial", "audio"});
    // The terms reach the window's search joined by one space.
    EXPECT_EQ(s.state->borrow()->search_query, "spatial audio");
}

TEST(ActionBus, ErrorNamesAreValidBusNames) {
    struct Case {
        const char* code;
        const char* name;
    };
    // A hyphen becomes an underscore, an element starting with a digit gets a leading underscore,
    // and an empty code gives "Failed"; "a..b." shows the handling of empty elements.
    const Case cases[] = {
        {"zelk.invalid_arguments", "app.zelk.mail.Error.zelk.invalid_arguments"},
        {"account_offline", "app.zelk.mail.Error.account_offline"},
        {"odd-code.9x", "app.zelk.mail.Error.odd_code._9x"},
        {"", "app.zelk.mail.Error.Failed"},
        {"a..b.", "app.zelk.mail.Error.a._b.Failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(bus_error_name(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace mail::app

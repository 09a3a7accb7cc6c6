/*
 * Checks the resource tree against a fixed store of five messages: four in Inbox, one of which
 * replies to another, and one in Trash. The tests cover child order, titles and kinds, action
 * lists, the encoded payloads returned through the executor's dispatch, every kind of address
 * resolution, and the bound on the conversation walk. The invoke helper turns each outcome into a
 * comparable string: the payload, or "error " plus the code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/addresses.h"
#include "actions/resources.h"
#include "runtime/actions/executor.h"

namespace mail::actions {
namespace {

using runtime::actions::ActionError;
using runtime::actions::OperationType;
using runtime::actions::Prepared;
using runtime::actions::Resource;
using state::FolderRole;
using state::MailMessage;

MailMessage msg(const std::string& mid, std::string subject, FolderRole folder, std::int64_t date) {
    MailMessage m;
    m.message_id = mid;
    // The stable id is derived from the message-id string, so tests can rebuild it with
    // from_message_id.
    m.id = state::MessageId::from_message_id(mid);
    m.subject = std::move(subject);
    m.folder = folder;
    m.date = date;
    m.from = {"Ada", "ada@example.com"};
    return m;
}

std::vector<std::string> child_addresses(const Resource& r) {
    std::vector<std::string> out;
    for (const Resource& c : r.children) out.push_back(c.address);
    return out;
}

std::vector<std::string> action_names(const Resource& r) {
    std::vector<std::string> out;
    for (const auto& a : r.actions) out.push_back(a.name);
    return out;
}

// Invokes an action and gives the payload, or the error code.
std::string invoke(const Resource& r, const std::string& action, const std::string& args = "") {
    // The checker passed to dispatch_by approves every operation, so the outcome depends only on
    // the action's availability and how it handles its arguments.
    auto out = runtime::actions::dispatch_by(r, action, args, [](OperationType, const auto&) {
        return std::optional<ActionError>{};
    });
    if (auto* e = std::get_if<ActionError>(&out)) return "error " + e->code;
    return std::get<Prepared>(out).action.payload;
}

// Message a is starred and read, with two labels and two attachments. Message b has a blank
// subject. The reply's parent puts it in Lunch's conversation. `snap.store` points at this
// fixture's own store, so copying a Fixture would leave the copy pointing at the original's store.
struct Fixture {
    state::MessageStore store;
    ResourceSnapshot snap;
    Fixture() {
        snap.store = &store;
        MailMessage a = msg("a@x", "  Spatial audio  ", FolderRole::Inbox, 300);
        a.starred = true;
        a.read = true;
        a.labels = {"work", "later"};
        a.attachments.push_back({"plan.pdf", "application/pdf", {}, std::nullopt, 9216, false});
        a.attachments.push_back({"notes.txt", "text/plain", {'x'}, std::nullopt, 1, true});
        MailMessage b = msg("b@x", "   ", FolderRole::Inbox, 200);
        MailMessage reply = msg("c@x", "Re: Lunch", FolderRole::Inbox, 250);
        MailMessage lunch = msg("l@x", "Lunch", FolderRole::Inbox, 100);
        reply.parent = "l@x";
        MailMessage t = msg("t@x", "Old", FolderRole::Trash, 50);
        for (auto* m : {&a, &b, &reply, &lunch, &t}) store.upsert(*m);
    }
};

TEST(ResourceTree, OrderTitlesAndKinds) {
    Fixture f;
    f.snap.title = "ada@example.com";
    f.snap.accounts = {{"ada@example.com", "Ada", true}, {"work@example.com", "Work", false}};
    f.snap.folders = {{"u1", "Projects"}};
    f.snap.draft_present = true;
    const Resource root = build_tree(f.snap);
    EXPECT_EQ(root.address, "mail.mailbox");
    EXPECT_EQ(root.title, "ada@example.com");
    EXPECT_EQ(action_names(root),
              (std::vector<std::string>{"compose", "archive-messages", "move-messages-to-trash", "mark-messages-read",
                                        "mark-messages-unread", "purge-trashed-messages", "refresh", "new-folder",
                                        "prepare-calendar-invitation"}));
    // Accounts first, then the seven role folders in fixed order, then the user folder last.
    EXPECT_EQ(child_addresses(root),
              (std::vector<std::string>{"mail.accounts", "mail.folder:inbox", "mail.folder:starred", "mail.folder:sent",
                                        "mail.folder:drafts", "mail.folder:archive", "mail.folder:junk",
                                        "mail.folder:trash", "mail.folder:u1"}));
    // Only the account marked active gets the suffix.
    EXPECT_EQ(root.children[0].children[0].title, "Ada · Active");
    EXPECT_EQ(root.children[0].children[1].title, "Work");
    EXPECT_EQ(root.children[7].title, "Trash");
    EXPECT_EQ(root.children[8].title, "Projects");
    EXPECT_EQ(action_names(root.children[8]), (std::vector<std::string>{"rename", "delete-folder"}));
    // With draft_present set, Drafts gains the discard action and the draft child.
    const Resource& drafts = root.children[4];
    EXPECT_EQ(action_names(drafts), (std::vector<std::string>{"open", "discard-draft"}));
    ASSERT_EQ(child_addresses(drafts), std::vector<std::string>{"mail.draft:current"});
    EXPECT_EQ(drafts.children[0].title, "Current draft");

    // Inbox on screen: conversations walked from the oldest (last) message.
    const Resource& inbox = root.children[1];
    // Walking from the end meets Lunch (100), b (200), the reply (250), which joins Lunch, and
    // then a (300), giving three conversations in that order.
    ASSERT_EQ(inbox.children.size(), 3u);
    EXPECT_EQ(inbox.children[0].title, "Lunch");
    EXPECT_EQ(inbox.children[0].kind, "mail.thread");
    EXPECT_EQ(inbox.children[0].children.size(), 2u);  // Lunch and its reply
    EXPECT_EQ(inbox.children[1].title, "(no subject)");
    EXPECT_EQ(inbox.children[2].title, "Spatial audio");
    const Resource& starred = inbox.children[2].children[0];
    EXPECT_EQ(starred.title, "★ Spatial audio");
    // 9216 bytes is formatted as 9.0 KB.
    EXPECT_EQ(starred.children[0].title, "plan.pdf · 9.0 KB");
    // Trash holds message t but has no conversation children, because Inbox is the folder on
    // screen.
    EXPECT_TRUE(root.children[7].children.empty());  // Trash not on screen
}

TEST(ResourceTree, NoAccountNoDraft) {
    Fixture f;
    // Default snapshot: no accounts, no connected account, no draft.
    const Resource root = build_tree(f.snap);
    EXPECT_EQ(root.title, "Mailbox");
    EXPECT_TRUE(root.children[0].children.empty());
    // Both network-backed actions report account_offline while disconnected, even with complete
    // arguments.
    EXPECT_EQ(invoke(root, "refresh"), "error account_offline");
    EXPECT_EQ(invoke(root, "prepare-calendar-invitation", R"({"to":"a","subject":"b","body":"c","calendar_ics":"d"})"),
              "error account_offline");
    EXPECT_EQ(action_names(root.children[4]), std::vector<std::string>{"open"});
    EXPECT_TRUE(root.children[4].children.empty());
    f.snap.account_connected = true;
    // Once connected, refresh encodes as a bare JSON string.
    EXPECT_EQ(invoke(build_tree(f.snap), "refresh"), "\"RefreshCurrentFolder\"");
}

TEST(ResourceActions, YieldTheEncodedCommands) {
    Fixture f;
    // Message payloads hold the derived id text, not the raw message-id, so the expected strings
    // are built from it.
    const std::string a = state::MessageId::from_message_id("a@x").text();
    const std::string t = state::MessageId::from_message_id("t@x").text();
    const Resource root = build_tree(f.snap);
    const Resource msg_a = *resolve_resource(f.snap, message_address(a));
    const Resource msg_t = *resolve_resource(f.snap, message_address(t));
    struct Case {
        const char* name;
        const Resource* resource;
        std::string action;
        std::string args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"compose", &root, "compose", "", R"("ComposeNew")"},
        {"archive bulk", &root, "archive-messages", R"({"ids":["x","y"]})", R"({"Move":{"ids":["x","y"],"folder":"archive"}})"},
        {"trash bulk", &root, "move-messages-to-trash", R"({"ids":["x"]})", R"({"Move":{"ids":["x"],"folder":"trash"}})"},
        {"read bulk", &root, "mark-messages-read", R"({"ids":["x"]})", R"({"SetRead":{"ids":["x"],"read":true}})"},
        {"unread bulk", &root, "mark-messages-unread", R"({"ids":["x"]})", R"({"SetRead":{"ids":["x"],"read":false}})"},
        {"purge bulk", &root, "purge-trashed-messages", R"({"ids":["x"]})", R"({"Purge":{"ids":["x"]}})"},
        {"bulk without ids", &root, "archive-messages", "{}", "error zelk.invalid_arguments"},
        {"new folder blank", &root, "new-folder", R"({"value":"   "})", "error zelk.invalid_arguments"},
        {"read on a read message", &msg_a, "read", "", R"({"SetRead":{"ids":[")" + a + R"("],"read":false}})"},
        {"unstar", &msg_a, "star", "", R"({"SetStarred":{"ids":[")" + a + R"("],"starred":false}})"},
        {"delete outside Trash", &msg_a, "delete", "", R"({"Move":{"ids":[")" + a + R"("],"folder":"trash"}})"},
        {"delete in Trash", &msg_t, "delete", "", R"({"Purge":{"ids":[")" + t + R"("]}})"},
        {"add label trimmed", &msg_a, "add-label", R"({"value":"  news "})",
         R"({"AddLabel":{"ids":[")" + a + R"("],"label":"news"}})"},
        {"remove second label", &msg_a, "remove-label-1", "", R"({"RemoveLabel":{"ids":[")" + a + R"("],"label":"later"}})"},
        {"remove past the labels", &msg_a, "remove-label-2", "", "error zelk.unknown_action"},
        {"open", &msg_a, "open", "", R"({"RevealMessage":{"id":")" + a + R"("}})"},
        {"label as a list", &msg_a, "add-label", R"({"value":["x"]})", "error zelk.invalid_arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invoke(*c.resource, c.action, c.args), c.expected);
    }
    EXPECT_EQ(msg_t.action("delete")->label, "Delete permanently");
    EXPECT_TRUE(msg_t.action("delete")->is_destructive);
    EXPECT_EQ(msg_a.action("delete")->label, "Delete");
    EXPECT_TRUE(msg_a.action("delete")->is_destructive);
    EXPECT_EQ(msg_a.action("remove-label-0")->label, "Remove label \u201cwork\u201d");
    EXPECT_EQ(msg_a.action("read")->label, "Mark unread");
    // Two new folders of the same name get different ids.
    EXPECT_NE(invoke(root, "new-folder", R"({"value":" Projects "})"), invoke(root, "new-folder", R"({"value":"Projects"})"));
    EXPECT_NE(invoke(root, "new-folder", R"({"value":" Projects "})").find(R"("name":"Projects")"), std::string::npos);
}

TEST(ResourceResolve, EveryKindOfAddress) {
    Fixture f;
    // Trash is on screen, yet the Inbox thread still resolves through the unbounded walk.
    f.snap.folder = FolderRole::Trash;  // the Inbox is not on screen: threads still resolve
    const std::string a = state::MessageId::from_message_id("a@x").text();
    const std::string lunch_key = "l@x";
    Resource status("mail.search-status", "mail.search_status", "Search index unavailable: broken");
    struct Case {
        std::string address;
        std::string title;  // empty: resolves to nothing
    };
    const std::vector<Case> cases = {
        {"mail.mailbox", "Mailbox"},
        {"mail.folder:inbox", "Inbox"},
        {"mail.folder:Inbox", ""},
        {"mail.message:" + a, "★ Spatial audio"},
        {"mail.message:00000000-0000-4000-8000-000000000000", ""},
        {"mail.message:nonsense", ""},
        {"mail.attachment:" + a + ":1", "notes.txt · 1 B"},
        {"mail.attachment:" + a + ":2", ""},
        {"mail.thread:inbox:" + lunch_key, "Lunch"},
        {"mail.thread:inbox:nope", ""},
        {"mail.thread:bogus:" + lunch_key, ""},
        {"mail.search-status", "Search index unavailable: broken"},
        {"mail.draft:current", ""},
        {"somewhere.else", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::optional<Resource> r = resolve_resource(f.snap, c.address, status);
        if (c.title.empty()) {
            EXPECT_FALSE(r.has_value());
        } else {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->title, c.title);
            EXPECT_EQ(r->address, c.address);
        }
    }
    // The resolved Lunch thread holds both Lunch and its reply.
    EXPECT_EQ(resolve_resource(f.snap, "mail.thread:inbox:" + lunch_key)->children.size(), 2u);
    // The first attachment is not downloaded, so its save action carries the not_downloaded code.
    EXPECT_EQ(resolve_resource(f.snap, "mail.attachment:" + a + ":0")->action("save")->unavailable->code, "not_downloaded");
    // Without a search status argument, that address resolves to nothing.
    EXPECT_FALSE(resolve_resource(f.snap, "mail.search-status").has_value());
}

TEST(ResourceTree, OnlyTheLastHundredMessagesFormConversations) {
    state::MessageStore store;
    // Dates fall as i rises, and each subject is distinct with no parent, so each message forms
    // its own conversation.
    for (int i = 0; i < 150; ++i) store.upsert(msg("m" + std::to_string(i) + "@x", "S" + std::to_string(i), FolderRole::Inbox, 1000 - i));
    ResourceSnapshot snap;
    snap.store = &store;
    const Resource inbox = build_tree(snap).children[1];
    ASSERT_EQ(inbox.children.size(), 100u);
    // The walk starts at S149 and stops after 100 messages at S50; the 50 newest never appear.
    EXPECT_EQ(inbox.children.front().title, "S149");  // the oldest
    EXPECT_EQ(inbox.children.back().title, "S50");
}

}  // namespace
}  // namespace mail::actions

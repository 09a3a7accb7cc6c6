/*
 * Tests the link check, the accessibility tree helpers and the background wake hook. The link
 * cases form a table of URL and expected error text, where an empty text means the status carries
 * no error. The tree tests build nodes through the chainable builders on temporaries. They compare
 * exact compact JSON, node counts, search results and duplicate reports. The wake test calls the
 * hook from several threads, then from inside a hook that removes itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ui/util/a11y.h"
#include "runtime/ui/util/link.h"
#include "runtime/ui/util/wake.h"

namespace {

using namespace runtime::ui;

// The UTF-8 bytes of U+FFFD, which to_json is expected to write for each invalid byte of a text.
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(OpenableLink, AcceptsOnlyWebAndMailLinks) {
    struct Case {
        std::string url;
        const char* error;  // empty when accepted
    };
    const std::vector<Case> cases = {
        {"https://accounts.example.com/o/oauth2/auth?x=1", ""},
        {"HTTP://Example.com", ""},
        {"https://user@host:8080/x", ""},
        {"http://[::1]:80/", ""},
        {"mailto:someone@example.com", ""},
        {"MAILTO:a@b.c?subject=hi", ""},
        {"", "link is empty"},
        {"javascript:alert(1)", "only http, https and mailto links can be opened"},
        {"file:///etc/passwd", "only http, https and mailto links can be opened"},
        {"ftp://example.com/", "only http, https and mailto links can be opened"},
        {"data:text/html,hi", "only http, https and mailto links can be opened"},
        {"httpx://example.com", "only http, https and mailto links can be opened"},
        {"https://", "link has no host"},
        {"https:///path", "link has no host"},
        {"http://:80/", "link has no host"},
        {"https://user@/", "link has no host"},
        {"http://[]/", "link has no host"},
        {"http://[::1/", "link has no host"},
        {"mailto:", "link has no address"},
        {"https://exa mple.com", "link contains spaces or control characters"},
        {" https://example.com", "link contains spaces or control characters"},
        {"https://example.com/\n--flag", "link contains spaces or control characters"},
        {std::string("https://example.com/\0", 21), "link contains spaces or control characters"},
        {"https://example.com/" + std::string(link::kMaxLinkLength, 'a'), "link is too long"},
    };
    for (const Case& c : cases) {
        const lib::Status s = link::check_openable(c.url);
        // Accepted links must give an empty error text; the URL is printed to name a failing case.
        EXPECT_EQ(s.error(), c.error) << c.url;
    }
}

TEST(AccessTree, BuildsAndDumpsJson) {
    using a11y::AccessNode;
    using a11y::Role;
    // Each builder takes the node as an rvalue and returns it, so the whole chain works on one
    // temporary.
    const AccessNode tree =
        AccessNode(Role::dialog, "Delete permanently?")
            .with_description("2 trashed messages will be removed.")
            .with_bounds({10, 20, 300.5, 120})
            .with_children({AccessNode(Role::button, "Cancel").with_identifier("mail.bulk-purge:cancel"),
                            AccessNode(Role::button, "Delete permanently")
                                .with_identifier("mail.bulk-purge:confirm")
                                .with_disabled()
                                .with_busy()});
    // Compact output: whole numbers are written with ".0" (10 becomes 10.0), absent fields leave
    // no key, and the two set flags appear as "disabled" then "busy".
    EXPECT_EQ(a11y::to_json(tree),
              R"({"role":"dialog","label":"Delete permanently?","description":"2 trashed messages will be removed.",)"
              R"("bounds":{"x":10.0,"y":20.0,"width":300.5,"height":120.0},"children":[)"
              R"({"role":"button","label":"Cancel","identifier":"mail.bulk-purge:cancel"},)"
              R"({"role":"button","label":"Delete permanently","identifier":"mail.bulk-purge:confirm",)"
              R"("flags":["disabled","busy"]}]})");
    // The dialog plus its two buttons.
    EXPECT_EQ(a11y::node_count(tree), 3u);
}

TEST(AccessTree, OptionalValueAndRoleNames) {
    using a11y::AccessNode;
    using a11y::Role;
    const AccessNode with = AccessNode(Role::list_item, "Ann: Hi").with_optional_value("excerpt");
    const AccessNode without =
        AccessNode(Role::list_item, "Ann: Hi").with_value("stale").with_optional_value(std::nullopt);
    EXPECT_EQ(with.value, "excerpt");
    EXPECT_EQ(without.value, std::nullopt);
    EXPECT_EQ(a11y::to_json(without), R"({"role":"list item","label":"Ann: Hi"})");
    EXPECT_EQ(a11y::role_name(Role::switch_button), "switch");
    EXPECT_EQ(a11y::role_name(Role::busy_indicator), "busy indicator");
}

TEST(AccessTree, InvalidUtf8InTextsDoesNotThrow) {
    using a11y::AccessNode;
    const AccessNode node(a11y::Role::text, std::string("bad \xFF\xFE label"));
    std::string json;
    ASSERT_NO_THROW(json = a11y::to_json(node));
    // Each of the two invalid bytes \xFF and \xFE becomes its own replacement character.
    EXPECT_NE(json.find("bad " + kFFFD + kFFFD + " label"), std::string::npos) << json;
}

TEST(AccessTree, FindsFirstIdentifierAndReportsDuplicates) {
    using a11y::AccessNode;
    using a11y::Role;
    const AccessNode tree = AccessNode(Role::application, "Mail").with_children({
        AccessNode(Role::tree, "Mail folders")
            .with_child(AccessNode(Role::tree_item, "Work").with_identifier("mail.account:0").with_child(
                AccessNode(Role::tree_item, "Inbox").with_identifier("mail.folder:0:inbox"))),
        AccessNode(Role::list, "Inbox messages")
            .with_child(AccessNode(Role::list_item, "first").with_identifier("mail.message:x"))
            .with_child(AccessNode(Role::list_item, "second").with_identifier("mail.message:x"))
            .with_child(AccessNode(Role::list_item, "third").with_identifier("mail.folder:0:inbox")),
    });
    const AccessNode* inbox = a11y::find_by_identifier(tree, "mail.folder:0:inbox");
    ASSERT_NE(inbox, nullptr);
    // Pre-order finishes the folder tree, with "Inbox" under "Work", before the message list, so
    // "third" is never reached.
    EXPECT_EQ(inbox->label, "Inbox");  // the deeper, earlier node wins over the later sibling
    EXPECT_EQ(a11y::find_by_identifier(tree, "mail.message:x")->label, "first");
    // Identifiers match exactly; a prefix finds nothing.
    EXPECT_EQ(a11y::find_by_identifier(tree, "mail.message:"), nullptr);
    // "mail.message:x" recurs at "second" before "mail.folder:0:inbox" recurs at "third", which
    // sets this order.
    EXPECT_EQ(a11y::duplicate_identifiers(tree), (std::vector<std::string>{"mail.message:x", "mail.folder:0:inbox"}));
}

TEST(BackgroundWake, CallsHookFromAnyThreadAndToleratesReplacementInsideHook) {
    std::atomic<int> calls{0};
    set_background_wake([&] { calls.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { wake_from_background(); });
    for (auto& t : threads) t.join();
    // Four threads with one wake each give four calls.
    EXPECT_EQ(calls.load(), 4);

    // A hook that removes itself must not deadlock.
    set_background_wake([&] {
        calls.fetch_add(10);
        set_background_wake(nullptr);
    });
    wake_from_background();
    wake_from_background();
    // The first wake adds 10 and removes the hook from inside it; the second finds no hook, so the
    // total is 4 + 10 = 14.
    EXPECT_EQ(calls.load(), 14);
}

}  // namespace

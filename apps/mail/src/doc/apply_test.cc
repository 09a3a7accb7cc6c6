/*
 * Tests clean_ids and apply_action against the mailbox document. mailbox() builds a fresh
 * in-memory document with two Inbox messages, two Trash messages and one id purged earlier. The
 * table test applies each case to its own fresh copy. A case with a check must leave exactly one
 * more change. A case without one must leave both the JSON dump and the change count as they were,
 * which covers failing Purges and actions that turn out to do nothing. Further tests cover long
 * folder ids, repeated labels, draft normalisation, the 256-id cap, and a file-backed document
 * reopened after a failed change.
 */
#include "doc/apply.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doc/doc_test_support.h"

namespace mail::doc {
namespace {

using state::MailAction;
using runtime::persist::Path;
using state::FolderRole;
using testing::change_ok;
using testing::TempDir;

// These ids have a fixed, uniform shape. kUnknown is never added to any document, so it stands for
// an id the mailbox does not hold.
const std::string kInbox1 = "00000000-0000-4000-8000-000000000001";
const std::string kInbox2 = "00000000-0000-4000-8000-000000000002";
const std::string kTrash1 = "00000000-0000-4000-8000-000000000003";
const std::string kTrash2 = "00000000-0000-4000-8000-000000000004";
const std::string kUnknown = "00000000-0000-4000-8000-00000000000f";

// Two messages in the Inbox, two in Trash, one purged earlier.
Doc mailbox() {
    // Everything is set up in one change, so change_count after setup is the baseline each case
    // compares against.
    Doc d = Doc::open_in_memory();
    auto status = d.change([](Tx& tx) {
        for (const std::string& id : {kInbox1, kInbox2}) {
            ensure_present(tx, id);
            set_folder(tx, id, FolderRole::Inbox);
            set_read(tx, id, false);
        }
        for (const std::string& id : {kTrash1, kTrash2}) {
            ensure_present(tx, id);
            set_folder(tx, id, FolderRole::Trash);
        }
        // "purged-before" is made present and then purged, so its message entry stays with purged
        // set and present() reports false.
        ensure_present(tx, "purged-before");
        set_folder(tx, "purged-before", FolderRole::Trash);
        purge(tx, "purged-before");
    });
    // Uses EXPECT because fatal gtest assertions cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(status.ok()) << status.error();
    return d;
}

TEST(CleanIds, TrimsDropsAndBounds) {
    const std::string long128(128, 'x');
    // A two-byte sequence repeated 128 times gives 128 characters in 256 bytes, which passes only
    // because the limit counts characters.
    const std::string accented128 = [] {
        std::string s;
        for (int i = 0; i < 128; ++i) s += "\xc3\xa9";  // 128 characters, 256 bytes
        return s;
    }();
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::vector<std::string> cleaned;
    };
    // The first case expects trimming of the non-ASCII sequences around "b" as well as of ASCII
    // space and tab. Inner spaces survive, as the last case shows.
    const std::vector<Case> cases = {
        {"trimmed", {"  a\t", "\xc2\xa0" "b\xe3\x80\x80"}, {"a", "b"}},
        {"empty and blank dropped", {"", "   ", "c"}, {"c"}},
        {"repeat after trimming dropped", {"a", " a ", "b", "a"}, {"a", "b"}},
        {"128 characters kept, 129 dropped", {long128, long128 + "y"}, {long128}},
        {"characters, not bytes", {accented128}, {accented128}},
        {"inner spaces kept", {"a b"}, {"a b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_ids(c.ids), c.cleaned) << c.name;

    std::vector<std::string> many;
    // The first of 300 ids is empty and dropped without using a slot, so the 256 kept ids run from
    // "1" to "256".
    for (int i = 0; i < 300; ++i) many.push_back(i == 0 ? "" : std::to_string(i));
    const auto cleaned = clean_ids(many);
    ASSERT_EQ(cleaned.size(), kMaxActionIds);
    EXPECT_EQ(cleaned.front(), "1");
    EXPECT_EQ(cleaned.back(), "256");
}

struct ActionCase {
    const char* name;
    MailAction action;
    std::string error;                             // empty: the action succeeds
    std::function<void(const Doc&)> check;         // nothing: the document is unchanged
};

TEST(ApplyAction, EachVariant) {
    // id129 is one character over kMaxIdChars. It empties a Purge list and is refused as a folder
    // id, while id128 is accepted.
    const std::string id129(129, 'f');
    const std::string id128(128, 'f');
    const std::string label200(200, 'L');
    // In the SetRead case, the padded kInbox2 still counts after trimming. The unknown id gets no
    // flags map, and the purged id gets no read value.
    const std::vector<ActionCase> cases = {
        {"SetRead on present ids, skipping unknown and purged ones",
         state::SetRead{{kInbox1, " " + kInbox2 + " ", kUnknown, "purged-before"}, true}, "",
         [](const Doc& d) {
             EXPECT_EQ(get_read(d, kInbox1), true);
             EXPECT_EQ(get_read(d, kInbox2), true);
             EXPECT_FALSE(has_flags(d, kUnknown));
             EXPECT_EQ(get_read(d, "purged-before"), std::nullopt);
         }},
        {"SetStarred false is written", state::SetStarred{{kTrash1}, false}, "",
         [](const Doc& d) { EXPECT_EQ(get_starred(d, kTrash1), false); }},
        {"Move to a role key", state::Move{{kInbox1, kTrash1}, "archive"}, "",
         [](const Doc& d) {
             EXPECT_EQ(get_folder(d, kInbox1), FolderRole::Archive);
             EXPECT_EQ(get_folder(d, kTrash1), FolderRole::Archive);
         }},
        {"Move to a display name is nothing", state::Move{{kInbox1}, "Trash"}, "", nullptr},
        {"Move to an unknown folder is nothing", state::Move{{kInbox1}, "f1"}, "", nullptr},
        {"Purge messages in Trash", state::Purge{{kTrash1, kTrash2}}, "",
         [](const Doc& d) {
             EXPECT_TRUE(is_purged(d, kTrash1));
             EXPECT_TRUE(is_purged(d, kTrash2));
             EXPECT_FALSE(present(d, kTrash1));
         }},
        {"Purge with one Inbox message among Trash ones", state::Purge{{kTrash1, kInbox1, kTrash2}},
         std::string(kPurgeNeedsTrash), nullptr},
        {"Purge of an unknown id", state::Purge{{kTrash1, kUnknown}}, std::string(kPurgeNeedsTrash), nullptr},
        {"Purge of an already purged id", state::Purge{{"purged-before"}}, std::string(kPurgeNeedsTrash),
         nullptr},
        {"Purge of an empty cleaned list", state::Purge{{" ", "", id129}}, std::string(kPurgeNeedsTrash),
         nullptr},
        {"AddLabel normalised", state::AddLabel{{kInbox1}, "  work\x01 "}, "",
         [](const Doc& d) { EXPECT_EQ(get_labels(d, kInbox1), std::vector<std::string>{"work"}); }},
        {"AddLabel cut to 128 characters", state::AddLabel{{kInbox1}, label200}, "",
         [](const Doc& d) { EXPECT_EQ(get_labels(d, kInbox1), std::vector<std::string>{std::string(128, 'L')}); }},
        {"AddLabel of only control characters is nothing", state::AddLabel{{kInbox1}, "\x01\x02\t"}, "",
         nullptr},
        {"RemoveLabel of a label not present is nothing", state::RemoveLabel{{kInbox1, kTrash1}, "work"}, "",
         nullptr},
        {"CreateFolder", state::CreateFolder{"f1", "  Projects\n"}, "",
         [](const Doc& d) { EXPECT_EQ(list_folders(d), (std::vector<state::UserFolder>{{"f1", "Projects"}})); }},
        {"CreateFolder with a 128-character id", state::CreateFolder{id128, "Long"}, "",
         [&](const Doc& d) { EXPECT_EQ(list_folders(d).size(), 1u); }},
        {"CreateFolder with a 129-character id is ignored", state::CreateFolder{id129, "Long"}, "", nullptr},
        {"CreateFolder with a blank name is ignored", state::CreateFolder{"f1", " \x7f "}, "", nullptr},
        {"RenameFolder of a missing folder is nothing", state::RenameFolder{"f1", "Name"}, "", nullptr},
        {"DeleteFolder of a missing folder is nothing", state::DeleteFolder{"f1"}, "", nullptr},
        {"DiscardDraft without a draft is nothing", state::DiscardDraft{}, "", nullptr},
    };
    // Each case starts from a fresh mailbox so that earlier cases cannot affect later ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d = mailbox();
        const std::string before = dump_json(d);
        // The count is taken after setup, so the comparisons below measure only the change made by
        // the action.
        const auto changes = d.change_count();
        const lib::Status status = apply_action(d, c.action);
        if (c.error.empty()) {
            EXPECT_TRUE(status.ok()) << status.error();
        } else {
            EXPECT_EQ(status.error(), c.error);
        }
        if (c.check) {
            c.check(d);
            // A successful action is expected to add exactly one change, however many ids it
            // touches.
            EXPECT_EQ(d.change_count(), changes + 1) << "one action is one change";
        } else {
            // For cases without a check, the action must write nothing at all. That includes the
            // failing Purges, whose error is checked above.
            EXPECT_EQ(dump_json(d), before);
            EXPECT_EQ(d.change_count(), changes);
        }
    }
}

// The 129-character folder is written directly through create_folder, bypassing the id check. The
// test then shows that rename and delete actions cannot reach it either.
TEST(ApplyAction, FoldersWithLongIdsAreLeftAlone) {
    const std::string id129(129, 'f');
    Doc d = Doc::open_in_memory();
    change_ok(d, [&](Tx& tx) { create_folder(tx, id129, "Made elsewhere"); });
    const std::string before = dump_json(d);
    for (const MailAction& action : std::vector<MailAction>{state::RenameFolder{id129, "New"},
                                                            state::DeleteFolder{id129}}) {
        ASSERT_TRUE(apply_action(d, action).ok());
        EXPECT_EQ(dump_json(d), before) << "variant " << action.index();
    }
    // Renaming a folder that does not exist succeeds but creates nothing. The later list holds
    // "Renamed" only because of the CreateFolder in between.
    ASSERT_TRUE(apply_action(d, state::RenameFolder{"f", "x"}).ok());
    ASSERT_TRUE(apply_action(d, state::CreateFolder{"f", "Made"}).ok());
    ASSERT_TRUE(apply_action(d, state::RenameFolder{"f", "Renamed"}).ok());
    // Folders come back in ascending byte order, so "f" sorts before the longer id that starts
    // with it.
    EXPECT_EQ(list_folders(d), (std::vector<state::UserFolder>{{"f", "Renamed"}, {id129, "Made elsewhere"}}));
    ASSERT_TRUE(apply_action(d, state::DeleteFolder{"f"}).ok());
    EXPECT_EQ(list_folders(d).size(), 1u);
}

TEST(ApplyAction, LabelsAddedTwiceAndRemoved) {
    Doc d = mailbox();
    ASSERT_TRUE(apply_action(d, state::AddLabel{{kInbox1}, "work"}).ok());
    // Both the repeated id and the second add of the same label after trimming leave one label.
    ASSERT_TRUE(apply_action(d, state::AddLabel{{kInbox1, kInbox1}, " work "}).ok());
    EXPECT_EQ(get_labels(d, kInbox1), std::vector<std::string>{"work"});
    // The trailing control character is removed by normalisation, so this removes "work".
    ASSERT_TRUE(apply_action(d, state::RemoveLabel{{kInbox1}, "work\x02"}).ok());
    EXPECT_TRUE(get_labels(d, kInbox1).empty());
}

TEST(ApplyAction, SaveDraftNormalisesAndKeepsEarlierHtml) {
    Doc d = Doc::open_in_memory();
    state::DraftData html;
    html.to = "  a@example.com\n";
    html.subject = std::string(1200, 's');
    html.body = " Hello \x01";
    html.html_body = "<p>Hello</p>";
    ASSERT_TRUE(apply_action(d, state::SaveDraft{html}).ok());
    state::DraftData stored = load_draft(d);
    EXPECT_EQ(stored.to, "a@example.com");
    // The 1200-character subject is expected to be cut to 998 characters, and the body loses its
    // surrounding space and control character.
    EXPECT_EQ(stored.subject, std::string(998, 's'));
    EXPECT_EQ(stored.body, "Hello");

    state::DraftData text;
    text.body = "Plain now";
    // This draft has no html_body, so the stored HTML from the first save must survive.
    ASSERT_TRUE(apply_action(d, state::SaveDraft{text}).ok());
    stored = load_draft(d);
    EXPECT_EQ(stored.body, "Plain now");
    EXPECT_EQ(stored.html_body, "<p>Hello</p>");

    ASSERT_TRUE(apply_action(d, state::DiscardDraft{}).ok());
    // After discarding, loading gives back a default DraftData with every field empty.
    EXPECT_EQ(load_draft(d), state::DraftData{});
}

TEST(ApplyAction, AtMost256IdsAreActedOn) {
    Doc d = Doc::open_in_memory();
    std::vector<std::string> ids;
    // All 300 ids are made present first, so only the cap decides which ones are starred: m0 to
    // m255.
    for (int i = 0; i < 300; ++i) ids.push_back("m" + std::to_string(i));
    change_ok(d, [&](Tx& tx) {
        for (const auto& id : ids) ensure_present(tx, id);
    });
    ASSERT_TRUE(apply_action(d, state::SetStarred{ids, true}).ok());
    EXPECT_EQ(get_starred(d, "m255"), true);
    EXPECT_EQ(get_starred(d, "m256"), std::nullopt);
}

// The inner block closes the file-backed document before it is reopened. The reopened values show
// that only the successful change was stored.
TEST(ApplyAction, FailingChangeOfAFileDocumentLeavesTheFileAsItWas) {
    TempDir dir;
    std::string before;
    {
        auto opened = open_mailbox(dir.path());
        ASSERT_TRUE(opened.ok()) << opened.error();
        Doc d = std::move(opened).value();
        change_ok(d, [](Tx& tx) {
            ensure_present(tx, kTrash1);
            set_folder(tx, kTrash1, FolderRole::Trash);
            ensure_present(tx, kInbox1);
        });
        before = dump_json(d);
        // kInbox1 is present but not in Trash, so the whole Purge fails and kTrash1 stays
        // unpurged.
        EXPECT_EQ(apply_action(d, state::Purge{{kTrash1, kInbox1}}).error(), kPurgeNeedsTrash);
        EXPECT_EQ(dump_json(d), before);
        ASSERT_TRUE(apply_action(d, state::SetRead{{kInbox1, kTrash1}, true}).ok());
    }
    auto reopened = open_mailbox(dir.path());
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    EXPECT_FALSE(is_purged(*reopened, kTrash1));
    EXPECT_EQ(get_read(*reopened, kInbox1), true);
    EXPECT_EQ(get_read(*reopened, kTrash1), true);
}

}  // namespace
}  // namespace mail::doc

/*
 * Checks the folder-role table, role-key parsing, user-folder ids, folder keys and the sidebar
 * listing against fixed expectations. Each role is checked both from value to text and from text
 * back to value, so a reordered table row or a changed key fails here.
 */
#include <gtest/gtest.h>

#include "state/mail.h"

namespace mail::state {
namespace {

TEST(FolderRole, Table) {
    const struct {
        FolderRole role;
        int index;
        const char* key;
        const char* display;
        const char* mailbox;
        const char* criterion;
    } rows[] = {
        {FolderRole::Inbox, 0, "inbox", "Inbox", "INBOX", "ALL"},
        {FolderRole::Starred, 1, "starred", "Starred", "INBOX", "FLAGGED"},
        {FolderRole::Sent, 2, "sent", "Sent", "Sent", "ALL"},
        {FolderRole::Drafts, 3, "drafts", "Drafts", "Drafts", "ALL"},
        {FolderRole::Archive, 4, "archive", "Archive", "Archive", "ALL"},
        {FolderRole::Trash, 5, "trash", "Trash", "Trash", "ALL"},
        {FolderRole::Junk, 6, "junk", "Junk", "Junk", "ALL"},
    };
    // Stops the per-row loop from silently missing a role added to kFolderRoles.
    ASSERT_EQ(std::size(rows), kFolderRoles.size());
    for (const auto& r : rows) {
        EXPECT_EQ(static_cast<int>(r.role), r.index);
        EXPECT_EQ(kFolderRoles[static_cast<std::size_t>(r.index)], r.role);
        EXPECT_EQ(folder_role_key(r.role), r.key);
        EXPECT_EQ(folder_role_display_name(r.role), r.display);
        EXPECT_EQ(folder_role_imap_mailbox(r.role), r.mailbox);
        EXPECT_EQ(folder_role_search_criterion(r.role), r.criterion);
        EXPECT_EQ(parse_folder_role_key(r.key), r.role);
        EXPECT_EQ(folder_role_from_index(static_cast<std::uint64_t>(r.index)), r.role);
    }
}

TEST(FolderRole, KeyParsingIsExact) {
    // Role keys match only exactly. Case changes, surrounding spaces, prefixes and longer words
    // all fail.
    for (const char* text : {"Inbox", "INBOX", " inbox", "inbox ", "", "star", "starredx", "user"}) {
        EXPECT_FALSE(parse_folder_role_key(text).has_value()) << '"' << text << '"';
    }
    // 7 is one past the last role. 256 would become 0 if narrowed to the one-byte enum first, so
    // this shows the range is checked on the full 64-bit value.
    EXPECT_FALSE(folder_role_from_index(7).has_value());
    EXPECT_FALSE(folder_role_from_index(256).has_value());
}

TEST(UserFolder, Ids) {
    const std::string made = new_user_folder_id();
    EXPECT_TRUE(MessageId::parse(made).has_value()) << made;
    // Index 14 of the hyphenated UUID text is its version digit.
    EXPECT_EQ(made[14], '4');
    EXPECT_NE(made, new_user_folder_id());
    const struct {
        std::string id;
        bool ok;
    } cases[] = {
        {made, true},
        {"work", true},
        {std::string(128, 'x'), true},
        {std::string(129, 'x'), false},
        {"", false},
        {"\xff", false},
    };
    std::string wide;
    for (int i = 0; i < 128; ++i) wide += "\xC3\xA9";  // 128 characters, 256 bytes
    // This id is 256 bytes long, so passing shows the limit counts characters, not bytes.
    EXPECT_TRUE(is_acceptable_user_folder_id(wide));
    for (const auto& c : cases) EXPECT_EQ(is_acceptable_user_folder_id(c.id), c.ok) << c.id;
}

}  // namespace
}  // namespace mail::state

namespace mail::state {
namespace {

TEST(FolderRef, KeysReadBackAndOtherTextsAreNone) {
    for (FolderRole role : kFolderRoles) EXPECT_EQ(parse_folder_key(FolderRef::of(role).key()), FolderRef::of(role));
    const FolderRef projects = FolderRef::server("Projects/2026");
    EXPECT_EQ(projects.key(), "mailbox:Projects/2026");
    EXPECT_EQ(parse_folder_key("mailbox:Projects/2026"), projects);
    // "mailbox:inbox" is a server mailbox, not the Inbox role, because only exact role keys map to
    // roles.
    EXPECT_EQ(parse_folder_key("mailbox:inbox"), FolderRef::server("inbox"));
    for (const char* none : {"", "mailbox:", "Inbox", "mailbox", "projects"}) EXPECT_EQ(parse_folder_key(none), std::nullopt) << none;
    EXPECT_EQ(projects.display_name('/'), "2026");
    // With the default delimiter 0, the whole name is shown.
    EXPECT_EQ(projects.display_name(), "Projects/2026");
    EXPECT_EQ(FolderRef::of(FolderRole::Junk).display_name('/'), "Junk");
}

TEST(SidebarMailboxes, SubscribedNonRoleMailboxesNestedByTheirDelimiter) {
    auto folder = [](const char* name, bool subscribed, std::optional<FolderRole> role = std::nullopt,
                     char delimiter = '/') { return ServerFolder{name, role, subscribed, delimiter}; };
    // Mixes role folders, an unsubscribed folder, a duplicate Projects, a flat name with delimiter
    // 0, and children of listed, unlisted and role parents.
    const std::vector<ServerFolder> listed = {
        folder("INBOX", true, FolderRole::Inbox),
        folder("Work/Reports/2026", true),
        folder("Sent", true, FolderRole::Sent),
        folder("Projects", true),
        folder("Work", true),
        folder("Unsubscribed", false),
        folder("Projects/Alpha", true),
        folder("Hidden/Child", true),
        folder("INBOX/Receipts", true),
        folder("Flat.Name", true, std::nullopt, 0),
        folder("Projects", true),
    };
    // Hidden/Child is kept whole at depth 0 because Hidden is not listed. Work/Reports/2026 sits
    // at depth 1 under Work, keeping Reports in its label. The duplicate Projects appears once.
    const std::vector<SidebarMailbox> expected = {
        {"Flat.Name", "Flat.Name", 0},
        {"Hidden/Child", "Hidden/Child", 0},
        {"INBOX/Receipts", "Receipts", 0},
        {"Projects", "Projects", 0},
        {"Projects/Alpha", "Alpha", 1},
        {"Work", "Work", 0},
        {"Work/Reports/2026", "Reports/2026", 1},
    };
    EXPECT_EQ(sidebar_mailboxes(listed), expected);
}

}  // namespace
}  // namespace mail::state

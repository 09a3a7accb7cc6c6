/*
 * Tests for MailState and the RefCell it is shared in. Each test builds its own state with with(),
 * which inserts Row descriptions into the store in order and hands back their ids, then checks the
 * visible list (rendered by subjects() as "subject/size"), the queued MailAction and EngineIntent
 * values, bulk actions, selection following and Undo. Queues are drained with take_actions and
 * take_intents between phases, so later expectations see only what later calls recorded.
 * Table-driven tests build a fresh state for every case, so no case sees another's changes.
 */
#include "state/mail_state.h"
#include "state/message_action.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace mail::state {
namespace {

// A message description with defaults, so each row names only what its test depends on; designated
// initialisers must follow this declaration order.
struct Row {
    std::string subject;
    std::int64_t date = 0;
    FolderRole folder = FolderRole::Inbox;
    // The header Message-ID and the one it answers; rows are threaded by pointing `parent` at
    // another row's `message_id`.
    std::optional<std::string> message_id = std::nullopt;
    std::optional<std::string> parent = std::nullopt;
    std::string body = {};
    // The sender's name and address are both searched (see SearchRules), so rows that must not
    // match keep this default.
    MailAddress from = {"Sender", "sender@example.net"};
    bool read = false;
};

// Copies the row into a record and gives it a fresh id from MessageId::random; tests never choose
// ids, they read them back from the returned message.
MailMessage make(const Row& s) {
    MailMessage m;
    m.subject = s.subject;
    m.date = s.date;
    m.folder = s.folder;
    m.message_id = s.message_id;
    m.parent = s.parent;
    m.body = s.body;
    m.from = s.from;
    m.read = s.read;
    m.id = MessageId::random();
    return m;
}

// An empty address gives the account the id "local" and no server address, which is how
// NoServerWorkWithoutAnAddress gets a state that queues no intents.
AccountEntry account(std::string email) {
    AccountEntry e;
    e.id = email.empty() ? "local" : email;
    e.config.email = std::move(email);
    e.config.display_name = "Someone";
    return e;
}

// A state with the given messages inserted in order; returns their ids in the
// same order.
MailState with(const std::vector<Row>& rows, std::vector<MessageId>& ids, std::string email = "me@example.com") {
    // One account, active at position 0, with the clock at minute 1000.
    MailState s = MailState::with_accounts({account(std::move(email))}, 0, 1000);
    for (const Row& row : rows) {
        MailMessage m = make(row);
        ids.push_back(m.id);
        // Insertion order matters: the local search walks from the most recently added message
        // (see SearchStopsAtTwoHundredResults).
        s.store.upsert(std::move(m));
    }
    return s;
}

std::vector<std::string> subjects(const MailState& s) {
    std::vector<std::string> out;
    // `size` is the number of messages the row stands for, so a three-message chain shown by its
    // newest reads "reply two/3"; every listed id is expected to be in the store.
    for (const ListItem& item : s.visible_list()) out.push_back(s.store.get(item.id)->subject + "/" + std::to_string(item.size));
    return out;
}

TEST(MailStateList, ConversationsNewestFirstShowingTheirNewestMessage) {
    std::vector<MessageId> ids;
    MailState s = with(
        {
            {.subject = "start", .date = 100, .message_id = "<a@x>"},
            {.subject = "lonely", .date = 250},
            {.subject = "reply one", .date = 200, .message_id = "<b@x>", .parent = "<a@x>"},
            {.subject = "reply two", .date = 300, .message_id = "<c@x>", .parent = "<b@x>"},
            {.subject = "old", .date = 50},
            {.subject = "archived", .date = 999, .folder = FolderRole::Archive},
        },
        ids);
    // The chain of three sorts by its newest message (300) and shows it
    // with the count.
    EXPECT_EQ(subjects(s), (std::vector<std::string>{"reply two/3", "lonely/1", "old/1"}));
    // Assigning the field directly queues no Fetch and leaves the query alone; the list is still
    // recomputed because its cache is keyed by folder as well as store revision and query.
    s.folder = FolderRole::Archive;
    EXPECT_EQ(subjects(s), (std::vector<std::string>{"archived/1"}));
    s.folder = FolderRole::Trash;
    // Nothing was inserted into Trash, so its list is empty.
    EXPECT_TRUE(s.visible_list().empty());
}

// Starred lists every starred message of every folder, and follows stars
// as they are set and cleared, with its count and unread count.
TEST(MailStateList, StarredListsEveryStarredMessageWhereverItIs) {
    std::vector<MessageId> ids;
    MailState s = with(
        {
            {.subject = "inbox", .date = 100},
            {.subject = "archived", .date = 200, .folder = FolderRole::Archive, .read = true},
            {.subject = "sent", .date = 300, .folder = FolderRole::Sent, .read = true},
            {.subject = "plain", .date = 400},
        },
        ids);
    // No message is starred yet, so the Starred list starts empty.
    s.show_folder(FolderRole::Starred);
    EXPECT_TRUE(s.visible_list().empty());
    ASSERT_TRUE(s.set_starred(ids[0], true));
    ASSERT_TRUE(s.set_starred(ids[1], true));
    ASSERT_TRUE(s.set_starred(ids[2], true));
    // Newest first across folders: sent (300), archived (200), inbox (100).
    EXPECT_EQ(subjects(s), (std::vector<std::string>{"sent/1", "archived/1", "inbox/1"}));
    EXPECT_EQ(s.folder_count(FolderRole::Starred), 3u);
    // Only "inbox" was inserted unread; the other two rows have read set.
    EXPECT_EQ(s.unread_count(FolderRole::Starred), 1u);
    ASSERT_TRUE(s.set_starred(ids[2], false));
    ASSERT_TRUE(s.set_read(ids[0], true));
    // Unstarring "sent" removes it from the list, and reading "inbox" leaves no unread starred
    // message.
    EXPECT_EQ(subjects(s), (std::vector<std::string>{"archived/1", "inbox/1"}));
    EXPECT_EQ(s.unread_count(FolderRole::Starred), 0u);
    // A starred message keeps its own folder's list too.
    s.show_folder(FolderRole::Archive);
    EXPECT_EQ(subjects(s), (std::vector<std::string>{"archived/1"}));
    s.show_folder(FolderRole::Inbox);
    // "plain" (400) sorts above "inbox" (100); the star does not take "inbox" out of its own
    // folder's list.
    EXPECT_EQ(subjects(s), (std::vector<std::string>{"plain/1", "inbox/1"}));
}

// A moved or copied state lists from its own records, never from the state
// it came from (which may be gone), and keeps its list in step afterwards.
TEST(MailStateList, MovedAndCopiedStatesListTheirOwnMessages) {
    // One run lists the folder's conversations, the other search results, so both kinds of cached
    // list are exercised.
    struct Case {
        const char* name;
        const char* query;
        std::vector<std::string> expected;  // after "alpha late" is added to the new state
    };
    const Case cases[] = {
        {"conversations", "", {"alpha late/1", "beta/1", "alpha/1"}},
        {"search results", "alpha", {"alpha late/1", "alpha/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool move : {true, false}) {
            std::vector<MessageId> ids;
            auto source = std::make_unique<MailState>(with({{.subject = "alpha", .date = 1}, {.subject = "beta", .date = 2}}, ids));
            source->search_query = c.query;
            // Builds the source's list cache before the copy, so the copy inherits a cache that
            // points into the source.
            ASSERT_FALSE(source->visible_list().empty());
            const std::vector<std::string> before = subjects(*source);
            // Copy or move, then destroy the source: a list read from a pointer into the old state
            // would read freed memory, which the reset copied cache avoids.
            MailState target = move ? std::move(*source) : *source;
            source.reset();
            EXPECT_EQ(subjects(target), before);
            // A message added after the copy must appear, showing the target's list follows its
            // own store's revision.
            target.store.upsert(make({.subject = "alpha late", .date = 3}));
            EXPECT_EQ(subjects(target), c.expected);
        }
    }
}

// Results are newest first: plain (30), from name (20), Spatial index (10), from address (5), junk
// spatial (3); Junk is searched and Trash never is.
TEST(MailStateList, SearchRules) {
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // Fields searched here are subject, body, sender name and sender address; case differs from
    // the query on purpose.
    const std::vector<Row> rows = {
        {.subject = "Spatial index", .date = 10},
        {.subject = "plain", .date = 30, .body = "the SPATIAL word in the body"},
        {.subject = "trashed spatial", .date = 40, .folder = FolderRole::Trash},
        {.subject = "from name", .date = 20, .from = {"Spatial Weekly", "w@example.com"}},
        {.subject = "from address", .date = 5, .from = {"", "news@spatial.example"}},
        {.subject = "Ünïcode", .date = 1},
        {.subject = "junk spatial", .date = 3, .folder = FolderRole::Junk},
    };
    const Case cases[] = {
        {"spatial", {"plain/1", "from name/1", "Spatial index/1", "from address/1", "junk spatial/1"}},
        {"  SPATIAL  ", {"plain/1", "from name/1", "Spatial index/1", "from address/1", "junk spatial/1"}},
        {"trashed", {}},                // Trash is never searched
        {"ünïcode", {}},                // only ASCII letters are folded
        {"Ünïcode", {"Ünïcode/1"}},
        {"nothing like it", {}},
        {"   ", {"plain/1", "from name/1", "Spatial index/1", "from address/1", "Ünïcode/1"}},  // folder list
    };
    // The blank query "   " falls back to the Inbox list, which is why Junk and Trash rows are
    // absent from its expected result and Ünïcode (date 1) comes last.
    for (const Case& c : cases) {
        std::vector<MessageId> ids;
        MailState s = with(rows, ids);
        s.set_search_query(c.query);
        EXPECT_EQ(subjects(s), c.expected) << "query \"" << c.query << "\"";
    }
}

// Several words find the messages holding every one of them, in any field
// and any order; a quoted phrase only as written.
TEST(MailStateList, SearchWordsInAnyFieldAndOrder) {
    // "Lisbon only" holds one word but not "march", so the two-word query skips it; "from Lisbon"
    // matches "march" only through its sender's name.
    const std::vector<Row> rows = {
        {.subject = "Lisbon trip", .date = 30, .body = "we fly in March"},
        {.subject = "March plans", .date = 20, .body = "the Lisbon march is on"},
        {.subject = "Lisbon only", .date = 10},
        {.subject = "from Lisbon", .date = 5, .from = {"March Weekly", "w@example.com"}},
    };
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"lisbon march", {"Lisbon trip/1", "March plans/1", "from Lisbon/1"}},
        {"MARCH lisbon", {"Lisbon trip/1", "March plans/1", "from Lisbon/1"}},
        {"\"lisbon march\"", {"March plans/1"}},
        {"\"march lisbon\"", {}},
        {"lisbon only", {"Lisbon only/1"}},
    };
    // The quoted "lisbon march" matches only March plans, whose body holds the words together in
    // that order ("the Lisbon march is on"), regardless of case.
    for (const Case& c : cases) {
        std::vector<MessageId> ids;
        MailState s = with(rows, ids);
        s.set_search_query(c.query);
        EXPECT_EQ(subjects(s), c.expected) << "query \"" << c.query << "\"";
    }
}

TEST(MailStateList, SearchStopsAtTwoHundredResults) {
    std::vector<Row> rows;
    // 250 matching rows with dates 0 to 249, inserted in date order.
    for (int i = 0; i < 250; ++i) rows.push_back({.subject = "match " + std::to_string(i), .date = i});
    std::vector<MessageId> ids;
    MailState s = with(rows, ids);
    s.set_search_query("match");
    const std::vector<ListItem> list = s.visible_list();
    // The result list is cut at kSearchResultLimit (200) even though 250 messages match.
    ASSERT_EQ(list.size(), kSearchResultLimit);
    // Walked from the most recently added: the newest 200 are found.
    EXPECT_EQ(s.store.get(list.front().id)->subject, "match 249");
    // The newest 200 are 249 down to 50; rows 0 to 49 are not listed.
    EXPECT_EQ(s.store.get(list.back().id)->subject, "match 50");
}

// Trace: opening a queues SetRead and a Flag; opening the already-read b queues nothing; starring
// b queues SetStarred and a Flag, a second star changes nothing; moving a queues Move; purging b
// is refused outside Trash; purging a queues Purge. Four actions, four intents.
TEST(MailStateChanges, OneMessageChangesRecordActionsAndIntents) {
    std::vector<MessageId> ids;
    MailState s = with({{.subject = "a", .date = 1}, {.subject = "b", .date = 2, .read = true}}, ids);
    s.open_message(ids[0]);
    EXPECT_EQ(s.selected, ids[0]);
    EXPECT_TRUE(s.store.get(ids[0])->read);
    s.open_message(ids[1]);  // already read: nothing to record
    EXPECT_TRUE(s.set_starred(ids[1], true));
    EXPECT_FALSE(s.set_starred(ids[1], true));
    EXPECT_TRUE(s.move_to(ids[0], FolderRole::Trash));
    EXPECT_FALSE(s.purge(ids[1]));  // not in Trash
    EXPECT_TRUE(s.purge(ids[0]));
    EXPECT_FALSE(s.store.contains(ids[0]));

    const std::vector<MailAction> acts = s.take_actions();
    const std::vector<MailAction> expected = {
        SetRead{{ids[0].text()}, true},
        SetStarred{{ids[1].text()}, true},
        Move{{ids[0].text()}, "trash"},
        Purge{{ids[0].text()}},
    };
    // Actions name messages by id text and folders by name ("trash"), as the mailbox document
    // receives them.
    EXPECT_EQ(acts, expected);
    EXPECT_TRUE(s.take_actions().empty());

    const std::vector<EngineIntent> intents = s.take_intents();
    // Flag, Flag, Move, Purge, in the order the changes were made.
    ASSERT_EQ(intents.size(), 4u);
    EXPECT_EQ(intents[0].kind, EngineIntent::Kind::Flag);
    EXPECT_TRUE(intents[0].message->read);
    EXPECT_EQ(intents[0].config.email, "me@example.com");
    EXPECT_EQ(intents[2].kind, EngineIntent::Kind::Move);
    // The Move intent carries the record from before the move, so its folder is the source mailbox
    // on the server.
    EXPECT_EQ(intents[2].message->folder, FolderRole::Inbox) << "a move carries the record before it";
    EXPECT_EQ(intents[2].folder, FolderRole::Trash);
    EXPECT_EQ(intents[3].kind, EngineIntent::Kind::Purge);
    EXPECT_EQ(intents[3].message->folder, FolderRole::Trash);
}

// With an empty address nothing reaches the server, not even the Fetch that show_folder queues,
// while the local document still gets its action.
TEST(MailStateChanges, NoServerWorkWithoutAnAddress) {
    std::vector<MessageId> ids;
    MailState s = with({{.subject = "a", .date = 1}}, ids, "");
    EXPECT_TRUE(s.set_read(ids[0], true));
    s.show_folder(FolderRole::Sent);
    EXPECT_TRUE(s.take_intents().empty());
    EXPECT_EQ(s.take_actions().size(), 1u) << "the local document still hears of it";

    // Position 3 in an empty account list: no active account and no intents.
    MailState none = MailState::with_accounts({}, 3, 0);
    EXPECT_EQ(none.active_account(), nullptr);
    none.show_folder(FolderRole::Sent);
    EXPECT_TRUE(none.take_intents().empty());
}

// A preview selects the message but records nothing and leaves it unread.
TEST(MailStateChanges, PreviewKeepsReadStateAndFolderSwitchClearsSelection) {
    std::vector<MessageId> ids;
    MailState s = with({{.subject = "a", .date = 1}}, ids);
    s.preview_message(ids[0]);
    EXPECT_EQ(s.selected, ids[0]);
    EXPECT_FALSE(s.store.get(ids[0])->read);
    EXPECT_TRUE(s.take_actions().empty());
    // A one-character query is below kKeptSearchMinimum, so it queues no Search; the single intent
    // that follows is show_folder's Fetch.
    s.set_search_query("a");
    s.show_folder(FolderRole::Sent);
    EXPECT_FALSE(s.selected.has_value());
    EXPECT_TRUE(s.search_query.empty());
    const std::vector<EngineIntent> intents = s.take_intents();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].kind, EngineIntent::Kind::Fetch);
    EXPECT_EQ(intents[0].folder, FolderRole::Sent);
}

// A query asks for the kept mail matching it, once per trimmed text of three
// characters or more; the server search asks for the shown folder's matches.
TEST(MailStateChanges, QueriesAskForKeptAndServerMatches) {
    // show_folder queues a Fetch, drained at once so only Search intents remain to be checked.
    std::vector<MessageId> ids;
    MailState s = with({{.subject = "a", .date = 1}}, ids);
    s.show_folder(FolderRole::Archive);
    s.take_intents();
    // Trace: "q" and "qu" are too short; "que" and "quer" are asked; "quer " and "  quer" trim to
    // the text just asked and are not repeated; blanks ask nothing; "Quer" differs in case and is
    // asked; "Ün" is three bytes but two characters and is not asked, while "Ünï" is.
    for (const char* q : {"q", "qu", "que", "quer", "quer ", "  quer", "", "   ", "Quer", "Ün", "Ünï"})
        s.set_search_query(q);
    // "ab" is too short for a kept-mail search, but search_on_server asks the server for it
    // anyway.
    s.set_search_query("ab");
    s.search_on_server();
    std::vector<std::pair<std::string, bool>> asked;
    for (const EngineIntent& i : s.take_intents()) {
        ASSERT_EQ(i.kind, EngineIntent::Kind::Search);
        // Every search names the folder shown, Archive, and the active account's settings.
        EXPECT_EQ(i.folder, FolderRole::Archive);
        EXPECT_EQ(i.config.email, "me@example.com");
        asked.emplace_back(i.query, i.on_server);
    }
    // Shorter than three characters: the loaded mail alone, unless the
    // server is asked.
    const std::vector<std::pair<std::string, bool>> want = {
        {"que", false}, {"quer", false}, {"Quer", false}, {"Ünï", false}, {"ab", true}};
    EXPECT_EQ(asked, want);
    // A blank query, then a server search: the drain in between removes whatever the query queued,
    // so only the server search's output is checked.
    s.set_search_query("  ");
    s.take_intents();
    s.search_on_server();
    EXPECT_TRUE(s.take_intents().empty()) << "a blank query asks nothing of the server";
}

// Two messages are selected per case; the table pins how many each action counts, whether the
// selection survives and where each message ends up.
TEST(MailStateBulk, ActionsCountsAndSelectionAfterwards) {
    struct Case {
        BulkActionKind kind;
        std::vector<FolderRole> folders;  // of the two selected messages
        std::size_t n;
        bool selection_kept;
        std::vector<FolderRole> after;
    };
    using F = FolderRole;
    // Moves clear the selection; a mixed selection is refused for permanent deletion and kept, as
    // are the selections after marking read or unread.
    const Case cases[] = {
        {BulkActionKind::Archive, {F::Inbox, F::Archive}, 2, false, {F::Archive, F::Archive}},
        {BulkActionKind::MoveToTrash, {F::Inbox, F::Trash}, 1, false, {F::Trash, F::Trash}},
        {BulkActionKind::MoveToTrash, {F::Trash, F::Trash}, 0, false, {F::Trash, F::Trash}},
        {BulkActionKind::DeletePermanently, {F::Trash, F::Inbox}, 0, true, {F::Trash, F::Inbox}},
        {BulkActionKind::MarkRead, {F::Inbox, F::Sent}, 2, true, {F::Inbox, F::Sent}},
        {BulkActionKind::MarkUnread, {F::Inbox, F::Sent}, 2, true, {F::Inbox, F::Sent}},
    };
    for (const Case& c : cases) {
        std::vector<MessageId> ids;
        MailState s = with({{.subject = "a", .date = 1, .folder = c.folders[0]},
                            {.subject = "b", .date = 2, .folder = c.folders[1]}},
                           ids);
        // toggle_bulk turns selection mode on itself, so no set_bulk_mode call is needed.
        s.toggle_bulk(ids[0]);
        s.toggle_bulk(ids[1]);
        EXPECT_EQ(s.apply_bulk(c.kind), c.n) << static_cast<int>(c.kind);
        EXPECT_EQ(s.bulk.size(), c.selection_kept ? 2u : 0u) << static_cast<int>(c.kind);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(s.store.get(ids[i])->folder, c.after[i]);
        // Mailbox actions are recorded exactly when at least one message was acted on.
        EXPECT_EQ(s.take_actions().empty(), c.n == 0) << static_cast<int>(c.kind);
    }
}

// One message in Trash and one in the Inbox, to reach each refusal of request_purge in turn.
TEST(MailStateBulk, PermanentDeletionChecksAndConfirmation) {
    std::vector<MessageId> ids;
    MailState s = with({{.subject = "a", .date = 1, .folder = FolderRole::Trash},
                        {.subject = "b", .date = 2, .folder = FolderRole::Inbox}},
                       ids);
    s.set_bulk_mode(true);
    // With selection mode on but nothing selected, the request is refused with a warning.
    EXPECT_FALSE(s.request_purge());
    EXPECT_EQ(s.status, "Select messages before deleting them permanently");
    EXPECT_EQ(s.status_tone, StatusTone::warning);
    s.toggle_bulk(ids[0]);
    s.toggle_bulk(ids[1]);
    // A selection that is not all in Trash is refused, and the selection is kept for the user to
    // adjust.
    EXPECT_FALSE(s.request_purge());
    EXPECT_EQ(s.status, "Permanent deletion requires an all-Trash selection");
    EXPECT_EQ(s.bulk.size(), 2u);

    // Toggling a selected message removes it, leaving only the trashed one.
    s.toggle_bulk(ids[1]);
    ASSERT_TRUE(s.request_purge());
    EXPECT_EQ(s.overlay.kind, Overlay::Kind::PurgeConfirmation);
    EXPECT_EQ(s.overlay.count, 1u);
    // Restored from Trash before the confirmation: nothing is deleted.
    s.store.set_folder(ids[0], FolderRole::Inbox);
    EXPECT_EQ(s.confirm_purge(), 0u);
    EXPECT_EQ(s.status, "Nothing was deleted; the selected messages changed before confirmation");
    EXPECT_FALSE(s.overlay.open());
    EXPECT_TRUE(s.store.contains(ids[0]));

    s.store.set_folder(ids[0], FolderRole::Trash);
    ASSERT_TRUE(s.request_purge());
    // The move to Trash was still offered for Undo: deleted for good, it no
    // longer is, and the toast says what happened.
    s.undo = UndoRecord{1, "Moved 1 message to Trash", {}, {}};
    EXPECT_EQ(s.confirm_purge(), 1u);
    EXPECT_FALSE(s.undo);
    EXPECT_EQ(s.status, "Permanently deleted 1 trashed message");
    EXPECT_EQ(s.status_tone, StatusTone::success);
    EXPECT_FALSE(s.store.contains(ids[0]));
}

// Two Inbox messages; beta (date 2) lists above alpha.
TEST(MailStateBulk, SelectAllAndLeavingSelectionMode) {
    std::vector<MessageId> ids;
    MailState s = with({{.subject = "alpha", .date = 1}, {.subject = "beta", .date = 2}}, ids);
    s.select_all_visible();
    EXPECT_TRUE(s.bulk_mode);
    // The selection follows list order, newest first.
    EXPECT_EQ(s.bulk, (std::vector<MessageId>{ids[1], ids[0]}));
    EXPECT_EQ(s.shown_message(), nullptr) << "selection mode shows no message";
    s.set_bulk_mode(false);
    EXPECT_TRUE(s.bulk.empty());
}

// Two shared borrows live together; a mutable borrow is refused while either exists.
TEST(MailStateCell, BorrowsConflictAsFailures) {
    SharedMailState cell = make_shared_state(MailState{});
    {
        auto r1 = cell->try_borrow();
        auto r2 = cell->try_borrow();
        ASSERT_TRUE(r1.ok());
        ASSERT_TRUE(r2.ok());
        EXPECT_FALSE(cell->try_borrow_mut().ok());
    }
    {
        // A live mutable borrow refuses both kinds of borrow.
        auto w = cell->try_borrow_mut();
        ASSERT_TRUE(w.ok());
        (*w)->status = "changed";
        EXPECT_FALSE(cell->try_borrow().ok());
        EXPECT_FALSE(cell->try_borrow_mut().ok());
    }
    // Each guard is released by its destructor at the end of its block, so nothing is borrowed
    // here.
    EXPECT_FALSE(cell->borrowed());
    EXPECT_EQ(cell->borrow()->status, "changed");
}

// The second borrow_mut finds the first still held and aborts, printing "mail: borrow conflict: …"
// to stderr, which EXPECT_DEATH matches in a child process.
TEST(MailStateCell, OverlappingMutableBorrowEndsTheProgram) {
    SharedMailState cell = make_shared_state(MailState{});
    EXPECT_DEATH(
        {
            auto a = cell->borrow_mut();
            auto b = cell->borrow_mut();
        },
        "borrow conflict");
}

}  // namespace
}  // namespace mail::state

namespace mail::state {
namespace {

// A three-message thread beside an unrelated message with the same subject:
// the thread's row is its newest message, opening it marks all three read,
// and Archive and Delete take the whole thread and nothing else.
TEST(MailStateConversations, OpenAndMoveActOnTheWholeThread) {
    // Each case runs one whole-thread action and names the folder every thread message should land
    // in.
    struct Case {
        const char* name;
        MessageActionKind kind;
        FolderRole to;
    };
    const Case cases[] = {
        {"archive", MessageActionKind::Archive, FolderRole::Archive},
        {"delete", MessageActionKind::Delete, FolderRole::Trash},
        {"junk", MessageActionKind::MarkAsJunk, FolderRole::Junk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MessageId> ids;
        // q2 and q3 both answer q1; "other" shares the subject but has no parent, so threading
        // follows parents, not subjects.
        MailState s = with(
            {
                {.subject = "Hello", .date = 100, .message_id = "<q1@x>"},
                {.subject = "Re: Hello", .date = 200, .message_id = "<q2@x>", .parent = "<q1@x>"},
                {.subject = "Re: Hello", .date = 300, .message_id = "<q3@x>", .parent = "<q1@x>"},
                {.subject = "Hello", .date = 250, .message_id = "<other@x>"},
            },
            ids);
        ASSERT_EQ(s.visible_list().size(), 2u);
        // The thread's row is its newest message (q3, date 300) with size 3.
        EXPECT_EQ(s.visible_list()[0], (ListItem{ids[2], 3}));
        std::vector<MessageId> thread;
        for (const MailMessage* m : s.conversation_of(ids[1])) thread.push_back(m->id);
        // Asked from the middle message, the conversation comes back oldest first.
        EXPECT_EQ(thread, (std::vector<MessageId>{ids[0], ids[1], ids[2]}));

        s.open_message(ids[2]);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(s.store.get(ids[i])->read) << i;
        EXPECT_FALSE(s.store.get(ids[3])->read);

        // Called on the thread's row; the unrelated message must stay in the Inbox.
        ASSERT_TRUE(perform_message_action(s, c.kind, ids[2]));
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.store.get(ids[i])->folder, c.to) << i;
        EXPECT_EQ(s.store.get(ids[3])->folder, FolderRole::Inbox);
        std::size_t moves = 0;
        // The queue also holds the Flag intents from opening the thread, so only Moves are
        // counted: one per thread message.
        for (const EngineIntent& intent : s.take_intents()) moves += intent.kind == EngineIntent::Kind::Move;
        EXPECT_EQ(moves, 3u);
    }
}

}  // namespace
}  // namespace mail::state

namespace mail::state {
namespace {

// Three unrelated messages, newest first A, B, C: whichever way the shown
// message leaves the list, the row that took its place (else the one before
// it) is selected and opened; a search keeps a moved message listed.
TEST(MailStateSelection, TheNextRowFollowsARemovedMessage) {
    // A, B and C list top to bottom (dates 300, 200, 100); `expect` names the message selected
    // after the removal.
    struct Case {
        const char* name;
        std::size_t shown;  // 0 A, 1 B, 2 C
        std::function<void(MailState&, const std::vector<MessageId>&)> remove;
        int expect;  // the row selected afterwards (by message), -1 none
        bool search = false;
    };
    // Archives whatever is selected, through the same path as a user's command.
    const auto archive = [](MailState& s, const std::vector<MessageId>& ids) {
        ASSERT_TRUE(perform_message_action(s, MessageActionKind::Archive, *s.selected));
        (void)ids;
    };
    // Middle removed: C moves up into its row. Last removed: no row takes its place, so B, the one
    // before, is chosen. First removed: B moves up.
    const Case cases[] = {
        {"archive the middle row: the next", 1, archive, 2},
        {"archive the last row: the one before", 2, archive, 1},
        {"archive the first row", 0, archive, 1},
        {"delete from the keyboard", 1,
         [](MailState& s, const std::vector<MessageId>&) {
             ASSERT_TRUE(perform_message_action(s, MessageActionKind::Delete, *s.selected));
         },
         2},
        {"moved by another program", 1,
         [](MailState& s, const std::vector<MessageId>& ids) { ASSERT_TRUE(s.move_to(ids[1], FolderRole::Junk)); }, 2},
        {"gone from the store", 0,
         [](MailState& s, const std::vector<MessageId>& ids) { ASSERT_TRUE(s.store.remove(ids[0])); }, 1},
        {"the last message of the folder", 0,
         [](MailState& s, const std::vector<MessageId>& ids) {
             ASSERT_TRUE(s.move_to(ids[1], FolderRole::Archive));
             ASSERT_TRUE(s.move_to(ids[2], FolderRole::Archive));
             s.follow_selection();
             ASSERT_TRUE(perform_message_action(s, MessageActionKind::Archive, ids[0]));
         },
         -1},
        {"a search keeps the archived message listed", 1, archive, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MessageId> ids;
        MailState s = with(
            {
                {.subject = "Alpha note", .date = 300},
                {.subject = "Beta note", .date = 200},
                {.subject = "Gamma note", .date = 100},
            },
            ids);
        if (c.search) s.set_search_query("note");
        s.open_message(ids[c.shown]);
        // Records where the shown row sits; without this the removal would not be followed (see
        // OnlyARowSeenInTheListIsFollowed).
        s.follow_selection();
        c.remove(s, ids);
        s.follow_selection();
        if (c.expect < 0) {
            EXPECT_FALSE(s.selected.has_value());
            EXPECT_EQ(s.shown_message(), nullptr);
            continue;
        }
        ASSERT_TRUE(s.selected.has_value());
        EXPECT_EQ(*s.selected, ids[static_cast<std::size_t>(c.expect)]);
        // Shown as opened: read, and in the list.
        EXPECT_TRUE(s.store.get(*s.selected)->read);
        bool listed = false;
        for (const ListItem& item : s.visible_list()) listed = listed || item.id == *s.selected;
        EXPECT_TRUE(listed);
        if (c.search) EXPECT_EQ(s.shown_message()->folder, FolderRole::Archive);
    }
}

// A message shown from elsewhere (not in the current list) stays shown; a
// folder switch leaves nothing to follow.
TEST(MailStateSelection, OnlyARowSeenInTheListIsFollowed) {
    // "there" is in Archive while the Inbox is shown.
    std::vector<MessageId> ids;
    MailState s = with({{.subject = "here", .date = 300}, {.subject = "there", .date = 200, .folder = FolderRole::Archive}},
                       ids);
    // Opened from outside the list: follow_selection has no row for it and keeps it selected.
    s.open_message(ids[1]);
    s.follow_selection();
    EXPECT_EQ(s.selected, ids[1]);
    s.open_message(ids[0]);
    s.follow_selection();
    // show_folder clears the selection, so nothing is left to follow.
    s.show_folder(FolderRole::Archive);
    s.follow_selection();
    EXPECT_FALSE(s.selected.has_value());
}

// Archiving a conversation is one command: one status, one undo offer with
// all three messages; Undo puts them back in the Inbox locally (mailbox
// actions) and on the server (moves from Archive), and shows the thread
// again.
TEST(MailStateUndo, OneRecordPerCommandPutBackLocallyAndOnTheServer) {
    // The thread's first message is read, the other two unread; "Other" is unrelated.
    std::vector<MessageId> ids;
    MailState s = with(
        {
            {.subject = "Plan", .date = 100, .message_id = "<p1@x>", .read = true},
            {.subject = "Re: Plan", .date = 200, .message_id = "<p2@x>", .parent = "<p1@x>"},
            {.subject = "Re: Plan", .date = 300, .message_id = "<p3@x>", .parent = "<p2@x>"},
            {.subject = "Other", .date = 50},
        },
        ids);
    // Opening the thread marks it read; the drains that follow keep those changes out of the later
    // counts.
    s.open_message(ids[2]);
    s.follow_selection();
    (void)s.take_actions();
    (void)s.take_intents();
    // Archiving from the thread's row moves all three as one command with one status and one
    // offer.
    ASSERT_TRUE(perform_message_action(s, MessageActionKind::Archive, ids[2]));
    EXPECT_EQ(s.status, "Archived 3 messages");
    ASSERT_TRUE(s.undo.has_value());
    EXPECT_EQ(s.undo->before.size(), 3u);
    EXPECT_EQ(s.undo->text, "Archived 3 messages");
    s.follow_selection();
    // "Other" is the only Inbox row left, so it takes the thread's place.
    EXPECT_EQ(s.selected, ids[3]);
    (void)s.take_actions();
    (void)s.take_intents();

    // The earlier records were taken after the thread was opened, so Undo brings the messages back
    // read.
    ASSERT_TRUE(s.undo_last());
    EXPECT_FALSE(s.undo.has_value());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.store.get(ids[i])->folder, FolderRole::Inbox) << i;
        EXPECT_TRUE(s.store.get(ids[i])->read) << i;
    }
    // The message shown before the command is shown again, and the thread's row returns to the
    // top.
    EXPECT_EQ(s.selected, ids[2]);
    EXPECT_EQ(s.visible_list().front(), (ListItem{ids[2], 3}));
    std::size_t back = 0;
    for (const MailAction& a : s.take_actions()) {
        const Move* m = std::get_if<Move>(&a);
        // One Move action may name several ids, so ids are summed rather than actions counted.
        if (m != nullptr && m->folder == "inbox") back += m->ids.size();
    }
    EXPECT_EQ(back, 3u);
    std::size_t replayed = 0;
    for (const EngineIntent& i : s.take_intents()) {
        ASSERT_EQ(i.kind, EngineIntent::Kind::Move);
        // The server move goes from Archive, where the messages are now, back to the Inbox.
        EXPECT_EQ(i.message->folder, FolderRole::Archive);  // the source on the server
        EXPECT_EQ(i.folder, FolderRole::Inbox);
        ++replayed;
    }
    EXPECT_EQ(replayed, 3u);
    // The offer ended with the first Undo, so a second one has nothing to put back.
    EXPECT_FALSE(s.undo_last());  // once
}

// A bulk move is one record too; an ended offer can no longer be undone,
// and ending an older offer leaves a newer one.
TEST(MailStateUndo, BulkMovesAndTheOfferEnding) {
    std::vector<MessageId> ids;
    MailState s = with({{.subject = "a", .date = 300}, {.subject = "b", .date = 200}, {.subject = "c", .date = 100}},
                       ids);
    s.toggle_bulk(ids[0]);
    s.toggle_bulk(ids[2]);
    // Two of three messages moved to Trash by one bulk command: one offer naming both.
    ASSERT_EQ(run_bulk_action(s, BulkActionKind::MoveToTrash), 2u);
    ASSERT_TRUE(s.undo.has_value());
    // Kept to end this first offer after a later one has replaced it.
    const std::uint64_t first = s.undo->serial;
    EXPECT_EQ(s.undo->before.size(), 2u);
    EXPECT_EQ(s.undo->text, "Moved 2 messages to Trash");
    s.set_bulk_mode(false);
    s.open_message(ids[1]);
    // A new command replaces the bulk offer with its own, under a new serial.
    ASSERT_TRUE(perform_message_action(s, MessageActionKind::MarkAsJunk, ids[1]));
    EXPECT_EQ(s.status, "Moved 1 message to Junk");
    // Ending the older serial leaves the newer offer in place.
    s.end_undo_offer(first);
    ASSERT_TRUE(s.undo.has_value());
    // Ending the current offer leaves Undo nothing to do, and both moves stand.
    s.end_undo_offer(s.undo->serial);
    EXPECT_FALSE(s.undo_last());
    EXPECT_EQ(s.store.get(ids[1])->folder, FolderRole::Junk);
    EXPECT_EQ(s.store.get(ids[0])->folder, FolderRole::Trash);
}

}  // namespace
}  // namespace mail::state

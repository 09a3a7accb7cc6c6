/*
 * Checks that each message command ends up in the right place. Composer kinds queue a UI intent.
 * The other kinds change the store and record one mailbox action. The "Move to…" and label
 * choosers open over the context menu, and a move can be undone on the server too. Each test
 * builds a fresh MailState and fills its store through `upsert`. It then calls one entry point and
 * drains the queued output with `take_ui_intents`, `take_actions` and `take_intents`. A queue that
 * is not drained would leak into the next expectation, so the order of the takes matters.
 */
#include "state/message_action.h"

#include <gtest/gtest.h>

#include <variant>

namespace mail::state {
namespace {

// Builds an unstored message with a fresh random id. The callers vary `date` wherever list order
// matters, since the store lists newer dates first.
MailMessage message(FolderRole folder, bool read = false, bool starred = false, std::int64_t date = 100) {
    MailMessage m;
    m.id = MessageId::random();
    m.subject = "Subject";
    m.folder = folder;
    m.read = read;
    m.starred = starred;
    m.date = date;
    return m;
}

// With no labels, the menu has 10 rows for an Inbox message, because "Move to Inbox" is left out.
// For Archive and Trash it has 11, with "Move to Inbox" at index 7. The last three rows are always
// "Move to…", "Mark as junk" and "Add label…".
TEST(MessageActions, ContextMenuRowsFollowTheMessage) {
    struct Case {
        FolderRole folder;
        bool read;
        bool starred;
        std::size_t rows;
        const char* read_label;
        const char* star_label;
    };
    // The read and star labels name the opposite of the current state: a read message offers "Mark
    // unread" and a starred one offers "Remove star".
    const Case cases[] = {
        {FolderRole::Inbox, true, false, 10, "Mark unread", "Star"},
        {FolderRole::Archive, false, true, 11, "Mark read", "Remove star"},
        {FolderRole::Trash, false, false, 11, "Mark read", "Star"},
    };
    for (const Case& c : cases) {
        const std::vector<MenuRow> rows = context_menu_rows(message(c.folder, c.read, c.starred));
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(rows[0], (MenuRow{MessageActionKind::Reply, "Reply", "R"}));
        EXPECT_EQ(rows[3].label, c.read_label);
        EXPECT_EQ(rows[4].label, c.star_label);
        EXPECT_EQ(rows[6], (MenuRow{MessageActionKind::Delete, "Delete", "Del"}));
        EXPECT_EQ(rows.back(), (MenuRow{MessageActionKind::AddLabel, "Add label\u2026", ""}));
        EXPECT_EQ(rows[rows.size() - 2].kind, MessageActionKind::MarkAsJunk);
        EXPECT_EQ(rows[rows.size() - 3], (MenuRow{MessageActionKind::MoveTo, "Move to\u2026", ""}));
        // Ties the 11-row count to MoveToInbox being at index 7, so a shift in the optional row
        // would fail here.
        EXPECT_EQ(rows.size() == 11, rows[7].kind == MessageActionKind::MoveToInbox);
    }
}

// A new message starts unread, unstarred and in `folder`, so the two toggles are expected to end
// as read and as starred. Delete on a Trash message removes the record, and `exists` is false for
// that case.
TEST(MessageActions, EachKindChangesTheMessageOrQueuesItsIntent) {
    struct Case {
        MessageActionKind kind;
        FolderRole folder;
        // Expected afterwards; folder of a removed message is irrelevant.
        bool exists;
        FolderRole folder_after;
        bool read_after;
        bool starred_after;
        std::optional<UiIntent::Kind> intent;
    };
    const Case cases[] = {
        {MessageActionKind::Reply, FolderRole::Inbox, true, FolderRole::Inbox, false, false, UiIntent::Kind::Reply},
        {MessageActionKind::ReplyAll, FolderRole::Inbox, true, FolderRole::Inbox, false, false,
         UiIntent::Kind::ReplyAll},
        {MessageActionKind::Forward, FolderRole::Inbox, true, FolderRole::Inbox, false, false, UiIntent::Kind::Forward},
        {MessageActionKind::ToggleRead, FolderRole::Inbox, true, FolderRole::Inbox, true, false, std::nullopt},
        {MessageActionKind::ToggleStar, FolderRole::Inbox, true, FolderRole::Inbox, false, true, std::nullopt},
        {MessageActionKind::Archive, FolderRole::Inbox, true, FolderRole::Archive, false, false, std::nullopt},
        {MessageActionKind::Delete, FolderRole::Inbox, true, FolderRole::Trash, false, false, std::nullopt},
        {MessageActionKind::Delete, FolderRole::Trash, false, FolderRole::Trash, false, false, std::nullopt},
        {MessageActionKind::MoveToInbox, FolderRole::Junk, true, FolderRole::Inbox, false, false, std::nullopt},
        {MessageActionKind::MarkAsJunk, FolderRole::Inbox, true, FolderRole::Junk, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        MailState s;
        const MailMessage m = message(c.folder);
        s.store.upsert(m);
        // The kind is printed as an integer so a failing case can be told apart.
        EXPECT_TRUE(perform_message_action(s, c.kind, m.id)) << static_cast<int>(c.kind);
        const MailMessage* after = s.store.get(m.id);
        ASSERT_EQ(after != nullptr, c.exists) << static_cast<int>(c.kind);
        if (after != nullptr) {
            EXPECT_EQ(after->folder, c.folder_after);
            EXPECT_EQ(after->read, c.read_after);
            EXPECT_EQ(after->starred, c.starred_after);
        }
        // Composer kinds give exactly one intent and record nothing. Every other kind gives no
        // intent and exactly one recorded action.
        const std::vector<UiIntent> ui = s.take_ui_intents();
        if (c.intent) {
            ASSERT_EQ(ui.size(), 1u);
            EXPECT_EQ(ui[0], UiIntent::about(*c.intent, m.id));
            EXPECT_TRUE(s.take_actions().empty());
        } else {
            EXPECT_TRUE(ui.empty());
            const std::vector<MailAction> recorded = s.take_actions();
            ASSERT_EQ(recorded.size(), 1u) << static_cast<int>(c.kind);
            // Only the permanent delete checks the action's type: a removed record must come from
            // a Purge.
            if (!c.exists) EXPECT_TRUE(std::holds_alternative<Purge>(recorded[0]));
        }
    }
}

// An unknown id reports through the status only. No action is recorded, so nothing reaches the
// server.
TEST(MessageActions, AMissingMessageOnlyExplains) {
    MailState s;
    EXPECT_FALSE(perform_message_action(s, MessageActionKind::Archive, MessageId::random()));
    EXPECT_EQ(s.status, "That message is no longer available.");
    EXPECT_TRUE(s.take_actions().empty());
}

TEST(MessageActions, ReaderVerbsRoundTripAndOthersHaveNone) {
    // These five verbs must parse and print back unchanged. "forward" has no reader verb even
    // though Forward is a message kind.
    for (const char* verb : {"reply", "star", "read", "archive", "delete"}) {
        const std::optional<MessageActionKind> k = parse_reader_verb(verb);
        ASSERT_TRUE(k.has_value()) << verb;
        EXPECT_EQ(reader_verb(*k), verb);
    }
    EXPECT_FALSE(parse_reader_verb("forward").has_value());
    EXPECT_FALSE(parse_reader_verb("").has_value());
}

// The key path words the status as a past-tense sentence ("Archived 2 messages"). The panel path
// uses the button label, a space and the count ("Archive 1 message"). Permanent deletion of an
// Inbox selection acts on 0 messages and explains why in the status.
TEST(MessageActions, BulkStatusesFromKeysAndFromThePanel) {
    struct Case {
        BulkActionKind kind;
        bool panel;
        std::size_t selected;
        std::size_t acted;
        const char* status;
    };
    const Case cases[] = {
        {BulkActionKind::Archive, false, 2, 2, "Archived 2 messages"},
        {BulkActionKind::Archive, true, 1, 1, "Archive 1 message"},
        {BulkActionKind::MoveToTrash, false, 3, 3, "Moved 3 messages to Trash"},
        {BulkActionKind::MarkRead, false, 3, 3, "Marked 3 messages read"},
        {BulkActionKind::MarkUnread, true, 1, 1, "Mark unread 1 message"},
        {BulkActionKind::DeletePermanently, false, 1, 0, "Permanent deletion requires an all-Trash selection"},
    };
    for (const Case& c : cases) {
        MailState s;
        // Distinct dates 0, 1, 2… give the selected messages a fixed list order. `toggle_bulk`
        // adds each one to the bulk selection.
        for (std::size_t i = 0; i < c.selected; ++i) {
            const MailMessage m = message(FolderRole::Inbox, false, false, static_cast<std::int64_t>(i));
            s.store.upsert(m);
            s.toggle_bulk(m.id);
        }
        const std::size_t n = c.panel ? run_panel_bulk_action(s, c.kind) : run_bulk_action(s, c.kind);
        EXPECT_EQ(n, c.acted);
        EXPECT_EQ(s.status, c.status);
    }
}

// Dates 300, 200 and 100 list newest first, so `ids` is already in list order. With nothing
// selected, +1 picks the first message. -1 at the first and +1 at the last answer false. No step
// marks anything read.
TEST(MessageActions, StepSelectionStopsAtTheEndsWithoutMarkingRead) {
    MailState s;
    std::vector<MessageId> ids;
    for (std::int64_t d : {300, 200, 100}) {
        MailMessage m = message(FolderRole::Inbox, false, false, d);
        m.subject = "S" + std::to_string(d);
        ids.push_back(m.id);
        s.store.upsert(m);
    }
    EXPECT_TRUE(s.step_selection(+1));  // nothing selected: the first
    EXPECT_EQ(s.selected, ids[0]);
    EXPECT_FALSE(s.step_selection(-1));
    EXPECT_TRUE(s.step_selection(+1));
    EXPECT_TRUE(s.step_selection(+1));
    EXPECT_EQ(s.selected, ids[2]);
    EXPECT_FALSE(s.step_selection(+1));
    for (const MessageId& id : ids) EXPECT_FALSE(s.store.get(id)->read);
}

}  // namespace
}  // namespace mail::state

namespace mail::state {
namespace {

// The server's "INBOX" and "Archive" carry roles, so they appear only as the role folders. "Old",
// flagged false, is never offered. Inbox is missing from the first list because the message sits
// there.
TEST(MessageActions, MoveToChooserOffersTheAccountsFoldersAndMovesTheConversationWithUndo) {
    AccountEntry a;
    a.id = a.config.email = "me@example.com";
    MailState s = MailState::with_accounts({a}, 0, 1000);
    s.server_folders["me@example.com"] = {
        {"INBOX", FolderRole::Inbox, true, '/'}, {"Archive", FolderRole::Archive, true, '/'},
        {"Projects", std::nullopt, true, '/'},   {"Projects/Alpha", std::nullopt, true, '/'},
        {"Old", std::nullopt, false, '/'},
    };
    MailMessage m = message(FolderRole::Inbox);
    s.store.upsert(m);

    // The message is read back from the store on every call, so after the move the excluded folder
    // follows its new place.
    auto names = [&](std::string_view filter) {
        std::vector<std::string> out;
        for (const MoveTarget& t : move_targets(s, *s.store.get(m.id), filter)) out.push_back(t.name);
        return out;
    };
    const struct {
        const char* filter;
        std::vector<std::string> names;
    } cases[] = {
        {"", {"Archive", "Junk", "Trash", "Projects", "Projects/Alpha"}},
        {"  PROJ ", {"Projects", "Projects/Alpha"}},
        {"alpha", {"Projects/Alpha"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.filter), c.names) << c.filter;

    // The action opens the chooser where the menu stood.
    s.overlay.kind = Overlay::Kind::ContextMenu;
    s.overlay.x = 40;
    s.overlay.y = 50;
    EXPECT_TRUE(perform_message_action(s, MessageActionKind::MoveTo, m.id));
    EXPECT_TRUE(s.overlay.choosing);
    EXPECT_EQ(s.overlay.message, m.id);
    EXPECT_EQ(s.overlay.x, 40);

    // Drains the output of the chooser step, so the move's single action and single intent can be
    // counted exactly.
    s.take_actions();
    s.take_intents();
    const FolderRef projects = FolderRef::server("Projects");
    EXPECT_TRUE(move_conversation_to(s, m.id, projects, "Projects"));
    EXPECT_EQ(s.store.get(m.id)->place(), projects);
    EXPECT_EQ(s.status, "Moved 1 message to Projects");
    const std::vector<MailAction> actions = s.take_actions();
    ASSERT_EQ(actions.size(), 1u);
    // The recorded action names the folder as "mailbox:Projects". The engine intent names it as
    // "Projects" and carries the message as it was before the move, still in the Inbox.
    EXPECT_EQ(std::get<Move>(actions[0]).folder, "mailbox:Projects");
    std::vector<EngineIntent> intents = s.take_intents();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].kind, EngineIntent::Kind::Move);
    EXPECT_EQ(intents[0].mailbox, "Projects");
    EXPECT_EQ(intents[0].message->folder, FolderRole::Inbox);
    // After the move, Projects is the excluded folder and the Inbox is offered again.
    EXPECT_EQ(names(""), (std::vector<std::string>{"Inbox", "Archive", "Junk", "Trash", "Projects/Alpha"}));

    // Undo brings it back from the mailbox to the Inbox, on the server too.
    EXPECT_TRUE(s.undo_last());
    EXPECT_EQ(s.store.get(m.id)->place(), FolderRef(FolderRole::Inbox));
    intents = s.take_intents();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].folder, FolderRole::Inbox);
    EXPECT_TRUE(intents[0].mailbox.empty());
    EXPECT_EQ(intents[0].message->mailbox, "Projects");

    // Showing the mailbox asks for its fetch and lists its messages alone.
    s.show_folder(projects);
    intents = s.take_intents();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].kind, EngineIntent::Kind::Fetch);
    EXPECT_EQ(intents[0].mailbox, "Projects");
    EXPECT_TRUE(s.visible_list().empty());
    EXPECT_EQ(s.shown_folder_name(), "Projects");
    EXPECT_TRUE(s.move_to(m.id, projects));
    ASSERT_EQ(s.visible_list().size(), 1u);
    EXPECT_EQ(s.visible_list()[0].id, m.id);
    EXPECT_EQ(s.unread_count(projects), 1u);
    EXPECT_EQ(s.unread_count(FolderRole::Inbox), 0u);
}

}  // namespace
}  // namespace mail::state

namespace mail::state {
namespace {

// `other` supplies the offered labels. "Travel" sorts before "taxes" because the comparison is by
// byte and 'T' < 't'. The typed text comes first unless the message already has it. A typed
// "Travel" matches an existing label and is offered once. "ta" does not match "Travel", while
// "tRa" does, with case ignored.
TEST(MessageActions, LabelRowsAddAndRemoveThroughTheLabelActions) {
    AccountEntry a;
    a.id = a.config.email = "me@example.com";
    MailState s = MailState::with_accounts({a}, 0, 1000);
    MailMessage m = message(FolderRole::Inbox);
    m.labels = {"work"};
    MailMessage other = message(FolderRole::Archive);
    other.labels = {"Travel", "work", "taxes"};
    s.store.upsert(m);
    s.store.upsert(other);

    const std::vector<MenuRow> menu = context_menu_rows(m);
    EXPECT_EQ(menu.back(), (MenuRow{MessageActionKind::RemoveLabel, "Remove label \u201cwork\u201d", "", "work"}));

    auto offered = [&](std::string_view filter) {
        std::vector<std::string> out;
        for (const MenuRow& r : label_rows(s, *s.store.get(m.id), filter)) {
            EXPECT_EQ(r.kind, MessageActionKind::AddLabel);
            EXPECT_EQ(r.label, "Add label \u201c" + r.argument + "\u201d");
            out.push_back(r.argument);
        }
        return out;
    };
    const struct {
        const char* filter;
        std::vector<std::string> labels;
    } cases[] = {
        {"", {"Travel", "taxes"}},
        {"  ta ", {"ta", "taxes"}},
        {"tRa", {"tRa", "Travel"}},
        {"work", {}},
        {"Travel", {"Travel"}},
    };
    for (const auto& c : cases) EXPECT_EQ(offered(c.filter), c.labels) << c.filter;

    s.take_actions();
    // Labels are trimmed and appended at the end. A duplicate or a blank label answers false and
    // records nothing.
    EXPECT_TRUE(s.add_label(m.id, " urgent "));
    EXPECT_FALSE(s.add_label(m.id, "urgent"));
    EXPECT_FALSE(s.add_label(m.id, "  "));
    EXPECT_EQ(s.store.get(m.id)->labels, (std::vector<std::string>{"work", "urgent"}));
    EXPECT_TRUE(s.remove_label(m.id, "work"));
    EXPECT_FALSE(s.remove_label(m.id, "work"));
    EXPECT_EQ(s.store.get(m.id)->labels, (std::vector<std::string>{"urgent"}));
    // Only the two successful edits are recorded, in call order. Label edits queue no engine
    // intents.
    const std::vector<MailAction> actions = s.take_actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(std::get<AddLabel>(actions[0]), (AddLabel{{m.id.text()}, "urgent"}));
    EXPECT_EQ(std::get<RemoveLabel>(actions[1]), (RemoveLabel{{m.id.text()}, "work"}));
    EXPECT_TRUE(s.take_intents().empty());

    // AddLabel opens the same chooser as "Move to…", but in its label mode.
    EXPECT_TRUE(perform_message_action(s, MessageActionKind::AddLabel, m.id));
    EXPECT_TRUE(s.overlay.choosing);
    EXPECT_TRUE(s.overlay.labels);
}

}  // namespace
}  // namespace mail::state

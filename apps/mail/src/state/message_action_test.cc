#include "state/message_action.h"

#include <gtest/gtest.h>

#include <variant>

namespace mail::state {
namespace {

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

TEST(MessageActions, ContextMenuRowsFollowTheMessage) {
    struct Case {
        FolderRole folder;
        bool read;
        bool starred;
        std::size_t rows;
        const char* read_label;
        const char* star_label;
    };
    const Case cases[] = {
        {FolderRole::Inbox, true, false, 8, "Mark unread", "Star"},
        {FolderRole::Archive, false, true, 9, "Mark read", "Remove star"},
        {FolderRole::Trash, false, false, 9, "Mark read", "Star"},
    };
    for (const Case& c : cases) {
        const std::vector<MenuRow> rows = context_menu_rows(message(c.folder, c.read, c.starred));
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(rows[0], (MenuRow{MessageActionKind::Reply, "Reply", "R"}));
        EXPECT_EQ(rows[3].label, c.read_label);
        EXPECT_EQ(rows[4].label, c.star_label);
        EXPECT_EQ(rows[6], (MenuRow{MessageActionKind::Delete, "Delete", "Del"}));
        EXPECT_EQ(rows.back().kind, MessageActionKind::MarkAsJunk);
        EXPECT_EQ(rows.size() == 9, rows[7].kind == MessageActionKind::MoveToInbox);
    }
}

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
        EXPECT_TRUE(perform_message_action(s, c.kind, m.id)) << static_cast<int>(c.kind);
        const MailMessage* after = s.store.get(m.id);
        ASSERT_EQ(after != nullptr, c.exists) << static_cast<int>(c.kind);
        if (after != nullptr) {
            EXPECT_EQ(after->folder, c.folder_after);
            EXPECT_EQ(after->read, c.read_after);
            EXPECT_EQ(after->starred, c.starred_after);
        }
        const std::vector<UiIntent> ui = s.take_ui_intents();
        if (c.intent) {
            ASSERT_EQ(ui.size(), 1u);
            EXPECT_EQ(ui[0], UiIntent::about(*c.intent, m.id));
            EXPECT_TRUE(s.take_actions().empty());
        } else {
            EXPECT_TRUE(ui.empty());
            const std::vector<MailAction> recorded = s.take_actions();
            ASSERT_EQ(recorded.size(), 1u) << static_cast<int>(c.kind);
            if (!c.exists) EXPECT_TRUE(std::holds_alternative<Purge>(recorded[0]));
        }
    }
}

TEST(MessageActions, AMissingMessageOnlyExplains) {
    MailState s;
    EXPECT_FALSE(perform_message_action(s, MessageActionKind::Archive, MessageId::random()));
    EXPECT_EQ(s.status, "That message is no longer available.");
    EXPECT_TRUE(s.take_actions().empty());
}

TEST(MessageActions, ReaderVerbsRoundTripAndOthersHaveNone) {
    for (const char* verb : {"reply", "star", "read", "archive", "delete"}) {
        const std::optional<MessageActionKind> k = parse_reader_verb(verb);
        ASSERT_TRUE(k.has_value()) << verb;
        EXPECT_EQ(reader_verb(*k), verb);
    }
    EXPECT_FALSE(parse_reader_verb("forward").has_value());
    EXPECT_FALSE(parse_reader_verb("").has_value());
}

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

// Mailbox changes asked for by other programs: each one that could not be
// made whole, or would change nothing, is refused and leaves the state and the
// document as they were; the others are made.
#include "app/external_mutation.h"

#include <gtest/gtest.h>

#include <functional>

#include "actions/action_json.h"
#include "app/external_commands.h"
#include "doc/apply.h"
#include "doc/mailbox.h"
#include "lib/base/temp_dir.h"

namespace mail::app {
namespace {

using state::FolderRole;
using state::MailAction;

// Members are destroyed in reverse order, so the document closes before the temporary directory
// goes. The four strings hold the id texts that fill() gives each role.
struct Mailbox {
    lib::TempDir dir;
    std::optional<doc::Doc> document;
    state::SharedMailState state;
    std::string inbox_unread, inbox_read, trashed, starred_labelled;
};

state::MailMessage message(FolderRole folder, bool read, bool starred, std::vector<std::string> labels) {
    state::MailMessage m;
    // A fresh random id for each message, so every case works on ids of its own.
    m.id = state::MessageId::random();
    m.subject = "Notes";
    m.folder = folder;
    m.read = read;
    m.starred = starred;
    m.labels = std::move(labels);
    return m;
}

// Four messages and one user folder "f1", in the state and the document alike.
void fill(Mailbox& box) {
    // An ASSERT in this void helper only returns from fill(), so the caller checks
    // HasFatalFailure() afterwards.
    auto dir = lib::TempDir::create("zelk-external-mutation-");
    ASSERT_TRUE(dir) << dir.error();
    box.dir = std::move(*dir);
    auto opened = doc::open_mailbox(box.dir.path());
    ASSERT_TRUE(opened) << opened.error();
    box.document.emplace(std::move(*opened));
    state::AccountEntry account;
    account.id = "me@example.com";
    account.config.email = "me@example.com";
    state::MailState s = state::MailState::with_accounts({account}, 0, 1000);
    // The roles are, in order: unread Inbox, read Inbox, read Trash, and read, starred Inbox
    // labelled Travel. The cases pick messages by these roles.
    const state::MailMessage rows[] = {
        message(FolderRole::Inbox, false, false, {}),
        message(FolderRole::Inbox, true, false, {}),
        message(FolderRole::Trash, true, false, {}),
        message(FolderRole::Inbox, true, true, {"Travel"}),
    };
    std::string* names[] = {&box.inbox_unread, &box.inbox_read, &box.trashed, &box.starred_labelled};
    // All the rows are written in one change, and each id text is recorded into its named member.
    lib::Status st = box.document->change([&](doc::Tx& tx) {
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const state::MailMessage& m = rows[i];
            *names[i] = m.id.text();
            doc::ensure_present(tx, m.id.text());
            doc::set_read(tx, m.id.text(), m.read);
            doc::set_starred(tx, m.id.text(), m.starred);
            doc::set_folder(tx, m.id.text(), m.folder);
            for (const std::string& l : m.labels) doc::add_label(tx, m.id.text(), l);
        }
        // Gives the folder cases one known id, f1, against which the unknown f9 and the duplicate
        // create are tested.
        doc::create_folder(tx, "f1", "Projects");
        return lib::ok_status();
    });
    ASSERT_TRUE(st) << st.error();
    // The same rows go into the store, so the state and the document start out in agreement.
    for (const state::MailMessage& m : rows) s.store.upsert(m);
    box.state = state::make_shared_state(std::move(s));
}

// What a change could have touched, as one text.
std::string snapshot(const Mailbox& box) {
    // The document's JSON is followed, for each message, by read and starred as digits, the folder
    // key and the label count. A purged message shows as "gone".
    std::string out = doc::dump_json(*box.document);
    auto s = box.state->borrow();
    for (const std::string& id : {box.inbox_unread, box.inbox_read, box.trashed, box.starred_labelled}) {
        // The dereference holds because every stored text came from MessageId::random().
        const state::MailMessage* m = s->store.get(*state::MessageId::parse(id));
        if (m == nullptr) {
            out += "|gone";
            continue;
        }
        out += "|" + std::to_string(m->read) + std::to_string(m->starred) +
               std::string(state::folder_role_key(m->folder)) + std::to_string(m->labels.size());
    }
    return out;
}

TEST(ExternalMutation, PartialOrEmptyChangesAreRefusedWholeAndChangeNothing) {
    // A well-formed id that is never stored, for the unknown-id refusal.
    const std::string unknown = state::MessageId::random().text();
    using Make = std::function<MailAction(const Mailbox&)>;
    struct Case {
        const char* name;
        Make action;
        std::string refusal;  // "" when the change is made
    };
    // Refusal texts are compared exactly. The "blank ids only" case stops at its first id, which
    // trims to "".
    const std::vector<Case> cases = {
        {"archive with one unknown id",
         [&](const Mailbox& b) { return state::Move{{b.inbox_unread, unknown}, "archive"}; },
         "no message has the id \"" + unknown + "\"; nothing was changed"},
        {"read with an id that is no id", [](const Mailbox& b) { return state::SetRead{{b.inbox_unread, "nope"}, true}; },
         "\"nope\" is not a message id; nothing was changed"},
        {"no ids", [](const Mailbox&) { return state::SetStarred{{}, true}; }, "no message was named"},
        {"blank ids only", [](const Mailbox&) { return state::SetRead{{" ", ""}, true}; },
         "\"\" is not a message id; nothing was changed"},
        {"purge of an Inbox message", [](const Mailbox& b) { return state::Purge{{b.inbox_read}}; },
         "only messages in Trash can be deleted permanently; nothing was changed"},
        {"purge of Trash and Inbox together", [](const Mailbox& b) { return state::Purge{{b.trashed, b.inbox_read}}; },
         "only messages in Trash can be deleted permanently; nothing was changed"},
        {"read of messages already read",
         [](const Mailbox& b) { return state::SetRead{{b.inbox_read, b.starred_labelled}, true}; },
         "nothing to change: every message named is already so"},
        {"unstar of a message not starred", [](const Mailbox& b) { return state::SetStarred{{b.inbox_read}, false}; },
         "nothing to change: every message named is already so"},
        {"move into the folder it is in", [](const Mailbox& b) { return state::Move{{b.trashed}, "trash"}; },
         "nothing to change: every message named is already so"},
        {"move to a folder that does not exist", [](const Mailbox& b) { return state::Move{{b.inbox_read}, "nowhere"}; },
         "folder no longer exists"},
        {"label already there", [](const Mailbox& b) { return state::AddLabel{{b.starred_labelled}, " Travel "}; },
         "nothing to change: every message named is already so"},
        {"blank label", [](const Mailbox& b) { return state::AddLabel{{b.inbox_read}, "  "}; }, "the label is empty"},
        {"remove a label nobody has", [](const Mailbox& b) { return state::RemoveLabel{{b.inbox_read}, "Travel"}; },
         "no message named carries that label"},
        {"rename an unknown folder", [](const Mailbox&) { return state::RenameFolder{"f9", "Other"}; },
         "folder no longer exists"},
        {"delete an unknown folder", [](const Mailbox&) { return state::DeleteFolder{"f9"}; },
         "folder no longer exists"},
        {"create over an existing folder", [](const Mailbox&) { return state::CreateFolder{"f1", "Again"}; },
         "a folder with that id exists already"},
        {"create with a blank name", [](const Mailbox&) { return state::CreateFolder{"f2", " "}; },
         "the folder name is empty"},
        // Made: some of the messages are already as asked, all are afterwards.
        {"read of one read and one unread",
         [](const Mailbox& b) { return state::SetRead{{b.inbox_read, b.inbox_unread}, true}; }, ""},
        {"archive with a repeated id",
         [](const Mailbox& b) { return state::Move{{b.inbox_unread, " " + b.inbox_unread}, "archive"}; }, ""},
        {"purge of Trash", [](const Mailbox& b) { return state::Purge{{b.trashed}}; }, ""},
        {"label one of two",
         [](const Mailbox& b) { return state::AddLabel{{b.starred_labelled, b.inbox_read}, "Travel"}; }, ""},
        {"rename a folder", [](const Mailbox&) { return state::RenameFolder{"f1", "Work"}; }, ""},
    };
    // Each case gets a fresh mailbox, so a change made by one case cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mailbox box;
        fill(box);
        ASSERT_FALSE(HasFatalFailure());
        // With no registry set, document changes fall back to doc::apply_action, and
        // engine_present stays false.
        ExternalTarget target;
        target.state = box.state;
        target.doc = &*box.document;
        const std::string before = snapshot(box);
        // The action is sent as JSON through perform_external, as another program would send it,
        // so decoding is exercised too.
        std::optional<runtime::actions::ActionError> e = perform_external(
            target, runtime::actions::OperationType::mutation,
            runtime::actions::EncodedAction{std::string(actions::kActionKind), actions::action_json(c.action(box))});
        // A made change must alter the snapshot. A refused one must leave it byte for byte the
        // same.
        if (c.refusal.empty()) {
            EXPECT_FALSE(e) << e->code << ": " << e->message;
            EXPECT_NE(snapshot(box), before);
        } else {
            ASSERT_TRUE(e);
            EXPECT_EQ(e->code, runtime::actions::kRefused);
            EXPECT_EQ(e->message, c.refusal);
            EXPECT_EQ(snapshot(box), before);
        }
    }
}

}  // namespace
}  // namespace mail::app

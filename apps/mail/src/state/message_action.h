// The commands on one message (MessageActionKind) and on the bulk selection
// (BulkActionKind, declared with MailState), with everything that names
// them: the rows of a message's context menu, the verbs of control
// identifiers, the status texts and the labels. The reader's buttons, the
// context menu, the control identifiers and the keys all end here, so a
// command behaves the same whichever way it was given. Switches over these
// kinds have no default: a new kind is a compiler warning everywhere it must
// be handled.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/mail_state.h"
#include "state/read_toggle.h"

namespace mail::state {

enum class MessageActionKind : std::uint8_t {
    Reply = 0,
    ReplyAll = 1,
    Forward = 2,
    ToggleRead = 3,
    ToggleStar = 4,
    Archive = 5,
    Delete = 6,
    MoveToInbox = 7,
    MarkAsJunk = 8,
    MoveTo = 9,
    AddLabel = 10,
    RemoveLabel = 11,
};

// Performs `kind` on the message: kinds Reply, ReplyAll and Forward queue
// the matching composer intent; the others change the message (recorded as
// a mailbox action and a server request). Archive, Delete, "Move to Inbox"
// and "Mark as junk" act on every message of the message's conversation in
// its folder. Delete moves to Trash, or deletes for good what is already in
// Trash. "Move to…" opens the chooser of folders (the context menu's
// overlay in its choosing state) for the message, "Add label…" the chooser
// of labels; RemoveLabel needs its label (a menu row's `argument`) and does
// nothing here. A message that no longer exists sets
// the status "That message is no longer available." and answers false.
bool perform_message_action(MailState& s, MessageActionKind kind, const MessageId& id);

// Moves every message of the conversation holding `id` into `folder` as
// one command: the status "Moved {n} message(s) to {name}" ("Archived …"
// for Archive) and one Undo offer. False when nothing moved.
bool move_conversation_to(MailState& s, const MessageId& id, const FolderRef& folder, const std::string& name);

// One row of a message's context menu.
struct MenuRow {
    MessageActionKind kind;
    std::string label;
    std::string shortcut;  // empty: none
    // RemoveLabel and a label chooser's AddLabel: the label it is about.
    std::string argument = {};
    bool operator==(const MenuRow&) const = default;
};
// Reply, Reply all, Forward, the read toggle, the star toggle, Archive,
// Delete, "Move to Inbox" unless the message is in the Inbox, "Move to…",
// "Mark as junk", "Add label…", and "Remove label “{label}”" for each of its
// labels.
std::vector<MenuRow> context_menu_rows(const MailMessage& m);

// A folder the "Move to…" chooser offers.
struct MoveTarget {
    FolderRef folder;
    std::string name;
    bool operator==(const MoveTarget&) const = default;
};
// The folders a message can move to, in the sidebar's order: the roles'
// (Inbox, Archive, Junk, Trash; never Starred, Sent or Drafts) and the
// active account's subscribed server mailboxes (by full name), without the
// message's own folder, keeping those whose name holds the trimmed filter
// (ASCII case aside).
std::vector<MoveTarget> move_targets(const MailState& s, const MailMessage& m, std::string_view filter);

// The rows of the label chooser for the message: "Add label “{typed}”" for
// the normalised filter unless the message has it, then the labels of other
// loaded messages holding the filter (ASCII case aside) that it lacks, in
// byte order, each "Add label “{label}”".
std::vector<MenuRow> label_rows(const MailState& s, const MailMessage& m, std::string_view filter);

// The verbs of "mail.reader:{id}:{verb}" for the reading pane's buttons.
std::optional<MessageActionKind> parse_reader_verb(std::string_view verb);
std::string_view reader_verb(MessageActionKind kind);  // empty for kinds without one

// Bulk actions.
// "archive", "delete", "purge", "read", "unread".
std::string_view bulk_verb(BulkActionKind kind);
// The selection panel's button label ("Archive", "Move to Trash", …).
std::string_view bulk_panel_label(BulkActionKind kind);
// The accessible label ("Archive selected messages", …).
std::string_view bulk_access_label(BulkActionKind kind);
// The hover text ("Archive selected messages (E)", …).
std::string_view bulk_tooltip(BulkActionKind kind);
// The status after a key or control identifier changed n > 0 messages
// ("Archived 2 messages"); empty for permanent deletion, which reports
// through its confirmation.
std::string bulk_status_text(BulkActionKind kind, std::size_t n);

// Applies a bulk action given by key or control identifier and sets its
// status when it changed anything. Permanent deletion asks for the
// confirmation instead. Returns the number of messages acted on.
std::size_t run_bulk_action(MailState& s, BulkActionKind kind);
// The same from the selection panel: the status is the button's label, a
// space and the count ("Archive 2 messages").
std::size_t run_panel_bulk_action(MailState& s, BulkActionKind kind);

}  // namespace mail::state

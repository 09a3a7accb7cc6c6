/*
 * Turns message and bulk actions into changes on the shared MailState and builds the text and rows
 * the UI shows for them. perform_message_action sends each kind to a reply intent, a read or star
 * toggle, a conversation move through move_conversation_to, a purge, or a chooser overlay.
 * context_menu_rows, label_rows and move_targets build the menus that lead back into those
 * actions. run_bulk_action and run_panel_bulk_action apply bulk kinds to the selection, with
 * status wording from the bulk_* label functions.
 */
#include "state/message_action.h"

#include <algorithm>
#include <set>

#include "lib/base/ascii.h"
#include "state/text_rules.h"

namespace mail::state {

namespace {

// The messages of the conversation holding `id` in its folder.
std::vector<MessageId> conversation_ids(const MailState& s, const MessageId& id) {
    // The ids are copied out first, so the callers' loops work from a fixed list while they move
    // or purge members.
    std::vector<MessageId> out;
    for (const MailMessage* m : s.conversation_of(id)) out.push_back(m->id);
    return out;
}

bool move_conversation(MailState& s, const MessageId& id, FolderRole role) {
    return move_conversation_to(s, id, FolderRef::of(role), std::string(folder_role_display_name(role)));
}

}  // namespace

bool move_conversation_to(MailState& s, const MessageId& id, const FolderRef& folder, const std::string& name) {
    // The selection is captured before anything moves, so undo can hand back what was shown when
    // the action began.
    const std::optional<MessageId> shown = s.selected;
    std::vector<MailMessage> before;
    for (const MessageId& member : conversation_ids(s, id)) {
        const MailMessage* m = s.store.get(member);
        if (m == nullptr) continue;
        // A copy is taken before move_to changes the message; it is kept only if the move
        // succeeds, so undo restores exactly the members that moved.
        const MailMessage was = *m;
        if (s.move_to(member, folder)) before.push_back(was);
    }
    // When no member moved, nothing is set: no status and no undo entry, and the caller gets
    // false.
    if (before.empty()) return false;
    // Archive gets its own wording; any other folder names the destination, e.g. three messages
    // moved to "Projects" read "Moved " plus count_messages(3) plus " to Projects".
    const std::string text = folder == FolderRef::of(FolderRole::Archive)
                                 ? "Archived " + count_messages(before.size())
                                 : "Moved " + count_messages(before.size()) + " to " + name;
    s.set_status(text, StatusTone::success);
    // The undo entry reuses the status text, so both describe the same move.
    s.offer_undo(std::move(before), shown, text);
    return true;
}

bool perform_message_action(MailState& s, MessageActionKind kind, const MessageId& id) {
    const MailMessage* m = s.store.get(id);
    // A stale id, for example from a menu left open after the message went away, only sets a
    // warning.
    if (m == nullptr) {
        s.set_status("That message is no longer available.", StatusTone::warning);
        return false;
    }
    switch (kind) {
        case MessageActionKind::Reply:
            // Reply, reply all and forward only queue a UI intent; no message changes here.
            s.queue_ui(UiIntent::about(UiIntent::Kind::Reply, id));
            return true;
        case MessageActionKind::ReplyAll:
            s.queue_ui(UiIntent::about(UiIntent::Kind::ReplyAll, id));
            return true;
        case MessageActionKind::Forward:
            s.queue_ui(UiIntent::about(UiIntent::Kind::Forward, id));
            return true;
        case MessageActionKind::ToggleRead:
            // The toggles flip the flag read from the stored message, and their result is whatever
            // the setter reports.
            return s.set_read(id, !m->read);
        case MessageActionKind::ToggleStar:
            return s.set_starred(id, !m->starred);
        case MessageActionKind::Archive:
            return move_conversation(s, id, FolderRole::Archive);
        case MessageActionKind::Delete:
            // A message already in Trash is purged with its whole conversation; anywhere else,
            // Delete moves the conversation to Trash.
            if (m->folder == FolderRole::Trash) {
                bool any = false;
                // purge is called before the "|| any", so every member is purged even after one
                // has succeeded.
                for (const MessageId& member : conversation_ids(s, id)) any = s.purge(member) || any;
                return any;
            }
            return move_conversation(s, id, FolderRole::Trash);
        case MessageActionKind::MoveToInbox:
            return move_conversation(s, id, FolderRole::Inbox);
        case MessageActionKind::MarkAsJunk:
            return move_conversation(s, id, FolderRole::Junk);
        case MessageActionKind::MoveTo: {
            // Where a menu was open, the chooser takes its place.
            const double x = s.overlay.x, y = s.overlay.y;
            // The overlay is reset but keeps its position, so the chooser opens where the menu was
            // and no stale state from the old menu carries over.
            s.overlay = Overlay{};
            s.overlay.x = x;
            s.overlay.y = y;
            s.overlay.kind = Overlay::Kind::ContextMenu;
            s.overlay.message = id;
            s.overlay.choosing = true;
            // Marks the state as changed.
            s.changed = true;
            return true;
        }
        case MessageActionKind::AddLabel: {
            const double x = s.overlay.x, y = s.overlay.y;
            s.overlay = Overlay{};
            s.overlay.x = x;
            s.overlay.y = y;
            s.overlay.kind = Overlay::Kind::ContextMenu;
            s.overlay.message = id;
            s.overlay.choosing = true;
            // Same as MoveTo, but labels switches the chooser to labels instead of folders.
            s.overlay.labels = true;
            s.changed = true;
            return true;
        }
        case MessageActionKind::RemoveLabel:
            return false;
    }
    return false;
}

// Rows come in a fixed order, and the third field is the shortcut hint shown beside each row.
std::vector<MenuRow> context_menu_rows(const MailMessage& m) {
    std::vector<MenuRow> rows;
    rows.push_back({MessageActionKind::Reply, "Reply", "R"});
    rows.push_back({MessageActionKind::ReplyAll, "Reply all", ""});
    rows.push_back({MessageActionKind::Forward, "Forward", ""});
    rows.push_back({MessageActionKind::ToggleRead, std::string(read_toggle_label(m)), "U"});
    rows.push_back({MessageActionKind::ToggleStar, m.starred ? "Remove star" : "Star", "S"});
    rows.push_back({MessageActionKind::Archive, "Archive", "E"});
    rows.push_back({MessageActionKind::Delete, "Delete", "Del"});
    // Move to Inbox is offered only when the message is not already there.
    if (m.place() != FolderRef::of(FolderRole::Inbox)) rows.push_back({MessageActionKind::MoveToInbox, "Move to Inbox", ""});
    rows.push_back({MessageActionKind::MoveTo, "Move to\u2026", ""});
    rows.push_back({MessageActionKind::MarkAsJunk, "Mark as junk", ""});
    rows.push_back({MessageActionKind::AddLabel, "Add label\u2026", ""});
    // Each label on the message gets its own Remove row, and the label travels in the row's last
    // field.
    for (const std::string& label : m.labels)
        rows.push_back({MessageActionKind::RemoveLabel, "Remove label \u201c" + label + "\u201d", "", label});
    return rows;
}

std::vector<MenuRow> label_rows(const MailState& s, const MailMessage& m, std::string_view filter) {
    auto has = [&](const std::string& label) {
        return std::find(m.labels.begin(), m.labels.end(), label) != m.labels.end();
    };
    std::vector<MenuRow> rows;
    // The typed text comes first as a new label, unless the message already carries it.
    const std::string typed = normalize_label(filter);
    if (!typed.empty() && !has(typed))
        rows.push_back({MessageActionKind::AddLabel, "Add label \u201c" + typed + "\u201d", "", typed});
    const std::string wanted = lib::ascii_lower(typed);
    std::set<std::string> known;
    // Every label in the store is checked with a case-insensitive substring match, e.g. wanted
    // "wo" matches "Work". An empty filter matches every label, because find of an empty string
    // always succeeds. The std::set removes duplicates and sorts the rows.
    s.store.for_each([&](const MailMessage& other) {
        for (const std::string& label : other.labels)
            if (!has(label) && label != typed && lib::ascii_lower(label).find(wanted) != std::string::npos)
                known.insert(label);
    });
    for (const std::string& label : known)
        rows.push_back({MessageActionKind::AddLabel, "Add label \u201c" + label + "\u201d", "", label});
    return rows;
}

std::vector<MoveTarget> move_targets(const MailState& s, const MailMessage& m, std::string_view filter) {
    std::vector<MoveTarget> all;
    // The four fixed folders come first, then the server mailboxes in sidebar order.
    for (FolderRole role : {FolderRole::Inbox, FolderRole::Archive, FolderRole::Junk, FolderRole::Trash})
        all.push_back({FolderRef(role), std::string(folder_role_display_name(role))});
    for (const SidebarMailbox& mb : sidebar_mailboxes(s.active_server_folders()))
        all.push_back({FolderRef::server(mb.name), mb.name});
    const std::string wanted = lib::ascii_lower(trim_white_space(filter));
    std::vector<MoveTarget> out;
    for (MoveTarget& t : all) {
        // The folder the message is already in is never offered.
        if (t.folder == m.place()) continue;
        // The filter is trimmed and lowercased; an empty filter keeps every target.
        if (!wanted.empty() && lib::ascii_lower(t.name).find(wanted) == std::string::npos) continue;
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<MessageActionKind> parse_reader_verb(std::string_view verb) {
    // Only these six kinds are tried, in this order, so a verb parses to the first of them whose
    // reader_verb matches.
    for (MessageActionKind k : {MessageActionKind::Reply, MessageActionKind::ToggleStar, MessageActionKind::ToggleRead,
                                MessageActionKind::Archive, MessageActionKind::Delete, MessageActionKind::MoveTo}) {
        if (reader_verb(k) == verb) return k;
    }
    return std::nullopt;
}

std::string_view reader_verb(MessageActionKind kind) {
    switch (kind) {
        case MessageActionKind::Reply:
            return "reply";
        case MessageActionKind::ToggleStar:
            return "star";
        case MessageActionKind::ToggleRead:
            return "read";
        case MessageActionKind::Archive:
            return "archive";
        case MessageActionKind::Delete:
            return "delete";
        case MessageActionKind::ReplyAll:
        case MessageActionKind::Forward:
        case MessageActionKind::MoveTo:
            return "move";
        case MessageActionKind::MoveToInbox:
        case MessageActionKind::MarkAsJunk:
        case MessageActionKind::AddLabel:
        case MessageActionKind::RemoveLabel:
            // These kinds have no reader verb; the empty view never equals a verb that
            // parse_reader_verb is given unless that verb is also empty.
            return {};
    }
    return {};
}

std::string_view bulk_verb(BulkActionKind kind) {
    switch (kind) {
        case BulkActionKind::Archive:
            return "archive";
        case BulkActionKind::MoveToTrash:
            return "delete";
        case BulkActionKind::DeletePermanently:
            return "purge";
        case BulkActionKind::MarkRead:
            return "read";
        case BulkActionKind::MarkUnread:
            return "unread";
    }
    return {};
}

std::string_view bulk_panel_label(BulkActionKind kind) {
    switch (kind) {
        case BulkActionKind::Archive:
            return "Archive";
        case BulkActionKind::MoveToTrash:
            return "Move to Trash";
        case BulkActionKind::DeletePermanently:
            return "Delete permanently";
        case BulkActionKind::MarkRead:
            return "Mark read";
        case BulkActionKind::MarkUnread:
            return "Mark unread";
    }
    return {};
}

std::string_view bulk_access_label(BulkActionKind kind) {
    switch (kind) {
        case BulkActionKind::Archive:
            return "Archive selected messages";
        case BulkActionKind::MoveToTrash:
            return "Move selected messages to Trash";
        case BulkActionKind::DeletePermanently:
            return "Delete selected trashed messages permanently";
        case BulkActionKind::MarkRead:
            return "Mark selected messages read";
        case BulkActionKind::MarkUnread:
            return "Mark selected messages unread";
    }
    return {};
}

std::string_view bulk_tooltip(BulkActionKind kind) {
    switch (kind) {
        case BulkActionKind::Archive:
            return "Archive selected messages (E)";
        case BulkActionKind::MoveToTrash:
            return "Move selected messages to Trash (Delete)";
        case BulkActionKind::DeletePermanently:
            return "Delete selected trashed messages permanently (Shift+Delete)";
        case BulkActionKind::MarkRead:
            return "Mark selected messages read";
        case BulkActionKind::MarkUnread:
            return "Mark selected messages unread";
    }
    return {};
}

// Permanent deletion has no success text here, because it only asks for confirmation and has no
// count to report.
std::string bulk_status_text(BulkActionKind kind, std::size_t n) {
    switch (kind) {
        case BulkActionKind::Archive:
            return "Archived " + count_messages(n);
        case BulkActionKind::MoveToTrash:
            return "Moved " + count_messages(n) + " to Trash";
        case BulkActionKind::MarkRead:
            return "Marked " + count_messages(n) + " read";
        case BulkActionKind::MarkUnread:
            return "Marked " + count_messages(n) + " unread";
        case BulkActionKind::DeletePermanently:
            return {};
    }
    return {};
}

std::size_t run_bulk_action(MailState& s, BulkActionKind kind) {
    // Permanent deletion is not applied directly; request_purge is called and 0 is returned,
    // because nothing is removed yet.
    if (kind == BulkActionKind::DeletePermanently) {
        s.request_purge();
        return 0;
    }
    const std::size_t n = s.apply_bulk(kind);
    // Status is set only when at least one message changed; on zero the previous status stays.
    if (n > 0) s.set_status(bulk_status_text(kind, n), StatusTone::success);
    return n;
}

std::size_t run_panel_bulk_action(MailState& s, BulkActionKind kind) {
    if (kind == BulkActionKind::DeletePermanently) {
        s.request_purge();
        return 0;
    }
    const std::size_t n = s.apply_bulk(kind);
    // The panel wording is the button label plus the count, e.g. "Mark read " followed by
    // count_messages(n).
    if (n > 0) s.set_status(std::string(bulk_panel_label(kind)) + " " + count_messages(n), StatusTone::success);
    return n;
}

}  // namespace mail::state

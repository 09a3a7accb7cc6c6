/*
 * Turns a control id and verb into the state change that control stands for. handle_control tests
 * exact ids and "mail.<area>:" prefixes in turn. When a prefix matches, the rest of the id goes to
 * a per-area handler. Each handler parses positions and message ids from that rest and checks them
 * against the current state: accounts, the visible list, the conversation on screen or the open
 * context menu. A mismatched id, verb or target returns false. On success the borrowed state is
 * changed, marked changed or given a queued UiIntent, and any other activation falls through to
 * the shell.
 */
#include "app/controls.h"

#include <algorithm>
#include <charconv>

#include "pane/context_menu.h"
#include "pane/list_pane.h"
#include "pane/sidebar_pane.h"
#include "state/message_action.h"
#include "state/reading_conversation.h"

namespace mail::app {

using runtime::ui::ControlVerb;
using state::BulkActionKind;

namespace {

// s is shortened only on a match, so callers can try several prefixes on the same view.
bool take_prefix(std::string_view& s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// A decimal position: digits only, no sign, no spaces.
std::optional<std::size_t> parse_position(std::string_view s) {
    // Capping the length at nine digits keeps the value below 10^9, and "12a" fails because the
    // whole string must be consumed.
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::size_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// "{id}:{rest}" → the id and the rest.
std::optional<std::pair<state::MessageId, std::string_view>> split_id(std::string_view s) {
    // Splits at the first colon, so the rest may contain more colons, as in "save-attachment:2".
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<state::MessageId> id = state::MessageId::parse(s.substr(0, colon));
    if (!id) return std::nullopt;
    return std::pair{*id, s.substr(colon + 1)};
}

bool context_control(Views& v, std::string_view rest, ControlVerb verb) {
    // Focus only highlights a row; activate runs it.
    if (verb != ControlVerb::activate && verb != ControlVerb::focus) return false;
    const auto parts = split_id(rest);
    if (!parts) return false;
    const std::optional<std::size_t> row = parse_position(parts->second);
    auto s = v.state->borrow_mut();
    const pane::ContextMenuLayout menu = pane::context_menu_layout(*s, v.window);
    // The menu layout is rebuilt from the current state, so the control acts only while the menu
    // is open for that same message and the row exists.
    if (!row || !menu.message || *menu.message != parts->first || *row >= menu.rows.size()) return false;
    if (verb == ControlVerb::focus) {
        s->overlay.highlight = *row;
        s->changed = true;
        return true;
    }
    return pane::activate_menu_row(*s, menu, *row);
}

bool reader_control(Views& v, std::string_view rest, ControlVerb verb) {
    if (verb != ControlVerb::activate && verb != ControlVerb::expand && verb != ControlVerb::collapse &&
        verb != ControlVerb::focus) {
        return false;
    }
    const auto parts = split_id(rest);
    if (!parts) return false;
    auto s = v.state->borrow_mut();
    const state::MailMessage* shown = s->shown_message();
    if (shown == nullptr) return false;
    std::string_view verb_text = parts->second;
    if (verb_text == "header") {
        // An earlier message of the conversation on screen opens or closes.
        bool member = false;
        // Only another message of the shown conversation qualifies; the shown message's own header
        // is refused.
        for (const state::MailMessage* c : s->conversation_of(shown->id)) member = member || c->id == parts->first;
        if (!member || parts->first == shown->id) return false;
        const state::MessageId id = parts->first;
        if (verb == ControlVerb::focus) {
            v.reader->focus_header(id);
            v.env->reader_takes_keys = true;
        } else if (verb == ControlVerb::activate || (verb == ControlVerb::expand) != v.reader->is_expanded(id)) {
            v.reader->toggle_by_user(id);
        }
        s->changed = true;
        return true;
    }
    // The remaining reader controls accept only activate.
    if (verb != ControlVerb::activate) return false;
    if (verb_text == "remote-content") {
        if (parts->first != shown->id || !v.reader->body_view().toggle_remote()) return false;
        s->changed = true;
        return true;
    }
    if (take_prefix(verb_text, "save-attachment:")) {
        // Any message of the conversation on screen: each has its chips.
        const state::MailMessage* m = nullptr;
        for (const state::MailMessage* c : s->conversation_of(shown->id)) {
            if (c->id == parts->first) m = c;
        }
        if (m == nullptr) return false;
        const std::optional<std::size_t> at = parse_position(verb_text);
        if (!at || *at >= m->attachments.size()) return false;
        const state::MessageAttachment& a = m->attachments[*at];
        // An attachment can be saved if it can still be fetched from the server by its section, or
        // if it is downloaded with non-empty content.
        const bool on_server = !a.downloaded && !a.section.empty();
        if (!on_server && (!a.downloaded || a.content.empty())) return false;
        state::UiIntent i = state::UiIntent::about(state::UiIntent::Kind::SaveAttachment, m->id);
        i.position = *at;
        s->queue_ui(i);
        return true;
    }
    // Every other action must name the message being shown.
    if (shown->id != parts->first) return false;
    const std::optional<state::MessageActionKind> kind = state::parse_reader_verb(verb_text);
    if (!kind) return false;
    // Reply and the star take the message the user opened last.
    const bool one_message = *kind == state::MessageActionKind::Reply || *kind == state::MessageActionKind::ToggleStar;
    state::perform_message_action(*s, *kind, one_message ? v.reader->acting_on(*s)->id : shown->id);
    return true;
}

bool account_control(Views& v, std::string_view rest, ControlVerb verb) {
    const std::optional<std::size_t> at = parse_position(rest);
    auto s = v.state->borrow_mut();
    if (!at || *at >= s->accounts.size()) return false;
    // Activate switches to the account and shows its inbox. Expand and collapse set the flag and
    // mark the state changed only when the flag actually changes.
    switch (verb) {
        case ControlVerb::activate:
            s->active = *at;
            s->show_folder(state::FolderRole::Inbox);
            return true;
        case ControlVerb::expand:
        case ControlVerb::collapse: {
            const bool collapse = verb == ControlVerb::collapse;
            if (s->accounts[*at].collapsed != collapse) {
                s->accounts[*at].collapsed = collapse;
                s->changed = true;
            }
            return true;
        }
        case ControlVerb::focus:
        case ControlVerb::toggle:
        case ControlVerb::set_value:
            return false;
    }
    // Reached only for a verb value outside the listed cases.
    return false;
}

bool folder_control(Views& v, std::string_view rest, ControlVerb verb) {
    if (verb != ControlVerb::activate) return false;
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    const std::optional<std::size_t> at = parse_position(rest.substr(0, colon));
    const std::optional<state::FolderRef> folder = state::parse_folder_key(rest.substr(colon + 1));
    auto s = v.state->borrow_mut();
    // Folders of a collapsed account are refused.
    if (!at || !folder || *at >= s->accounts.size() || s->accounts[*at].collapsed) return false;
    // A server mailbox is one the sidebar lists for the active account.
    if (folder->is_mailbox()) {
        // The name must also appear in the sidebar's list for the active account.
        if (*at != s->active) return false;
        const std::vector<state::SidebarMailbox> listed = state::sidebar_mailboxes(s->active_server_folders());
        if (std::none_of(listed.begin(), listed.end(),
                         [&](const state::SidebarMailbox& m) { return m.name == folder->mailbox; }))
            return false;
    }
    // Switching the account and folder also queues closing the drawer.
    s->active = *at;
    s->show_folder(*folder);
    s->queue_ui(state::UiIntent::of(state::UiIntent::Kind::CloseDrawer));
    return true;
}

bool bulk_control(Views& v, std::string_view verb_text, ControlVerb verb) {
    if (verb != ControlVerb::activate) return false;
    auto s = v.state->borrow_mut();
    // Toggle works in either mode; select-all and purge need bulk mode, while the four list
    // actions are matched by their verb text.
    if (verb_text == "toggle") {
        s->set_bulk_mode(!s->bulk_mode);
        return true;
    }
    if (verb_text == "select-all") {
        if (!s->bulk_mode) return false;
        s->select_all_visible();
        return true;
    }
    if (verb_text == "purge") {
        if (!s->bulk_mode) return false;
        s->request_purge();
        return true;
    }
    for (BulkActionKind k : {BulkActionKind::Archive, BulkActionKind::MoveToTrash, BulkActionKind::MarkRead,
                             BulkActionKind::MarkUnread}) {
        if (state::bulk_verb(k) == verb_text) {
            state::run_bulk_action(*s, k);
            return true;
        }
    }
    return false;
}

bool message_control(Views& v, std::string_view rest, ControlVerb verb) {
    if (verb != ControlVerb::activate) return false;
    const std::optional<state::MessageId> id = state::MessageId::parse(rest);
    if (!id) return false;
    auto s = v.state->borrow_mut();
    bool listed = false;
    // Only a message in the visible list can be opened this way, and the search field is blurred
    // first.
    for (const state::ListItem& item : s->visible_list()) {
        if (item.id == *id) {
            listed = true;
            break;
        }
    }
    if (!listed) return false;
    v.list->blur_search();
    pane::activate_message(*s, *id);
    return true;
}

}  // namespace

// Order matters: rest is trimmed only when a prefix matches, and exact ids are compared against
// the untouched id.
bool handle_control(Views& v, std::string_view id, const runtime::ui::ControlAction& action) {
    std::string_view rest = id;
    const ControlVerb verb = action.verb;
    if (take_prefix(rest, "mail.context:")) return context_control(v, rest, verb);
    if (id == "mail.toast:undo") {
        auto s = v.state->borrow_mut();
        // Undo acts only while an undo is pending.
        if (verb != ControlVerb::activate || !s->undo) return false;
        s->undo_last();
        return true;
    }
    if (take_prefix(rest, "mail.bulk-purge:")) {
        auto s = v.state->borrow_mut();
        // Confirm and cancel act only while the purge confirmation overlay is open; any other
        // suffix fails.
        if (verb != ControlVerb::activate || s->overlay.kind != state::Overlay::Kind::PurgeConfirmation) return false;
        if (rest == "confirm") s->confirm_purge();
        else if (rest == "cancel") s->cancel_purge();
        else return false;
        return true;
    }
    if (id == pane::kComposeControl || id == pane::kAddAccountControl) {
        if (verb != ControlVerb::activate) return false;
        using Kind = state::UiIntent::Kind;
        const Kind kind = id == pane::kComposeControl ? Kind::ComposeNew : Kind::AddAccount;
        v.state->borrow_mut()->queue_ui(state::UiIntent::of(kind));
        return true;
    }
    if (id == pane::kRefreshControl) {
        if (verb != ControlVerb::activate) return false;
        pane::refresh_folder(*v.state->borrow_mut());
        return true;
    }
    if (id == pane::kClearSearchControl) {
        if (verb != ControlVerb::activate) return false;
        v.list->clear_search();
        return true;
    }
    if (id == pane::kSearchFieldControl) {
        if (verb != ControlVerb::focus) return false;
        v.list->focus_search();
        v.state->borrow_mut()->changed = true;
        return true;
    }
    if (take_prefix(rest, "mail.account-settings:")) {
        const std::optional<std::size_t> at = parse_position(rest);
        auto s = v.state->borrow_mut();
        if (verb != ControlVerb::activate || !at || *at >= s->accounts.size()) return false;
        state::UiIntent i = state::UiIntent::of(state::UiIntent::Kind::OpenAccountForm);
        i.position = *at;
        s->queue_ui(i);
        return true;
    }
    if (take_prefix(rest, "mail.reader:")) return reader_control(v, rest, verb);
    if (take_prefix(rest, "mail.account:")) return account_control(v, rest, verb);
    if (take_prefix(rest, "mail.folder:")) return folder_control(v, rest, verb);
    if (take_prefix(rest, "mail.bulk:")) return bulk_control(v, rest, verb);
    if (take_prefix(rest, "mail.message:")) return message_control(v, rest, verb);
    // Server search reports whatever search_server_control returns, and only for activate.
    if (id == "mail.search:server") return verb == ControlVerb::activate && pane::search_server_control(*v.state->borrow_mut());
    if (id == "mail.search:field" && (verb == ControlVerb::activate || verb == ControlVerb::focus)) {
        v.list->focus_search();
        v.state->borrow_mut()->changed = true;
        return true;
    }
    if (id == "mail.search:clear" && verb == ControlVerb::activate) {
        v.list->clear_search(*v.state->borrow_mut());
        return true;
    }
    // Any other activation is passed to the shell, which decides whether it knows the id.
    if (verb == ControlVerb::activate) return v.shell->invoke_control(id);
    return false;
}

}  // namespace mail::app

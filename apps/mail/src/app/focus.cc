/*
 * Routes the panes' focus keys and pointer presses through the views' focus chain and keeps the
 * panes' own focus in step with it. panes_focus_key() asks the chain first. After any move,
 * follow() syncs the search field, the reader's header focus and whether the reader takes keys,
 * then marks the state changed. Up and Down are handled here only outside the list and the search
 * field. On a sidebar item they step among the sidebar stops; elsewhere they return the chain to
 * the list and leave the key unused so the list moves its selection.
 */
#include "app/focus.h"

#include <string>
#include <vector>

#include "pane/list_pane.h"
#include "runtime/ui/core/focus_chain.h"
#include "state/message_id.h"

namespace mail::app {

using runtime::ui::FocusStop;
using runtime::ui::KeyEvent;

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An earlier message's header in the reading pane: "mail.reader:{id}:header".
std::optional<state::MessageId> header_of(std::string_view id) {
    // The size check keeps the suffix and middle substrings in range; "mail.reader:42:header"
    // hands "42" to MessageId::parse.
    constexpr std::string_view kPrefix = "mail.reader:";
    constexpr std::string_view kSuffix = ":header";
    if (!starts_with(id, kPrefix) || id.size() < kPrefix.size() + kSuffix.size() ||
        id.substr(id.size() - kSuffix.size()) != kSuffix) {
        return std::nullopt;
    }
    return state::MessageId::parse(id.substr(kPrefix.size(), id.size() - kPrefix.size() - kSuffix.size()));
}

bool sidebar_item(std::string_view id) { return starts_with(id, "mail.folder:") || starts_with(id, "mail.account:"); }

// The search field and the reader's headers follow the chain's stop.
void follow(Views& v) {
    const std::optional<std::string>& id = v.focus.current();
    const bool search = id && *id == pane::kSearchFieldControl;
    if (search && !v.list->search_focused()) v.list->focus_search();
    if (!search && v.list->search_focused()) v.list->blur_search();
    const std::optional<state::MessageId> header = id ? header_of(*id) : std::nullopt;
    if (header) v.reader->focus_header(*header);
    else v.reader->blur_header();
    // Any reader stop, not only a header, lets the reader take Page Up/Down, Home and End.
    v.env->reader_takes_keys = id && starts_with(*id, "mail.reader:");
    v.state->borrow_mut()->changed = true;
}

// Up and Down on a folder or account: the previous or next sidebar item.
bool sidebar_step(Views& v, const runtime::ui::a11y::AccessNode& tree, int direction) {
    std::vector<FocusStop> items;
    // Only sidebar stops are kept, in chain order, so neighbours in this list are neighbouring
    // sidebar items.
    for (FocusStop& s : runtime::ui::focus_stops(tree)) {
        if (sidebar_item(s.id)) items.push_back(std::move(s));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Callers reach this only when the chain has a current stop.
        if (items[i].id != *v.focus.current()) continue;
        // At the first item i - 1 wraps to the largest size_t, and at the last i + 1 equals the
        // size. Both fail the bound check, so focus stays put while the key still counts as used.
        const std::size_t to = direction > 0 ? i + 1 : i - 1;
        if (to < items.size()) v.focus.focus(items[to].id, true);
        follow(v);
        return true;
    }
    // False when the current stop is absent from the tree's sidebar stops.
    return false;
}

}  // namespace

bool panes_focus_key(Views& v, const runtime::ui::a11y::AccessNode& tree, const KeyEvent& ev,
                     const std::function<bool(std::string_view)>& activate) {
    const runtime::ui::FocusKeyResult r = v.focus.key(tree, ev);
    if (r.moved) {
        follow(v);
        return true;
    }
    if (r.activate) {
        // The shortcut reference and other keys of a focused row stay with the
        // panes; a focused control takes its activation.
        v.focus.focus(*r.activate, v.focus.ring_shown());
        activate(*r.activate);
        v.state->borrow_mut()->changed = true;
        return true;
    }
    // With Command or Alt these are other shortcuts, left to the panes.
    const bool up_down = (ev.is("Up") || ev.is("Down")) && !ev.mods.command() && !ev.mods.alt;
    if (!up_down || v.list->search_focused() || !v.focus.current()) return false;
    if (sidebar_item(*v.focus.current())) return sidebar_step(v, tree, ev.is("Down") ? +1 : -1);
    // Returning false after the move lets the list's own key handling move its selection.
    if (*v.focus.current() != pane::kListControl) {
        v.focus.focus(std::string(pane::kListControl), v.focus.ring_shown());
        follow(v);
    }
    return false;
}

void panes_pointer_pressed(Views& v) {
    v.focus.pointer_pressed();
    v.focus.clear();
}

}  // namespace mail::app

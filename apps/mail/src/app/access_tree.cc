/*
 * Builds the accessibility trees of the main window's surfaces from the views: the panes window,
 * the shortcut reference, the permanent-deletion confirmation and the context menu. Each builder
 * reads the shared state through a borrow and asks the panes for their own nodes. It then sets the
 * focused flag through focus_first, trying candidates in a fixed order and falling back to the
 * tree's root. first_node and has_focus walk the tree depth-first. panes_access_tree also clips
 * the sidebar to its rectangle and moves the shell's Folders and Back buttons into the pane each
 * is drawn over.
 */
#include "app/access_tree.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/status_life.h"
#include "pane/context_menu.h"
#include "pane/list_pane.h"
#include "pane/purge_confirmation.h"
#include "pane/undo_button.h"

namespace mail::app {

using runtime::ui::PaneKind;
using runtime::ui::a11y::AccessNode;
using runtime::ui::a11y::Role;

namespace {

// Pre-order depth-first search: the node is tested before its children, and children are tested in
// order, so the first match in reading order wins and ends the walk.
AccessNode* first_node(AccessNode& n, const std::function<bool(const AccessNode&)>& pred) {
    if (pred(n)) return &n;
    for (AccessNode& c : n.children) {
        if (AccessNode* hit = first_node(c, pred)) return hit;
    }
    return nullptr;
}

// True when `n` or any descendant already carries the focused flag; callers use it so they do not
// add a second focus.
bool has_focus(const AccessNode& n) {
    if (n.flags.focused) return true;
    for (const AccessNode& c : n.children) {
        if (has_focus(c)) return true;
    }
    return false;
}

// Marks the first node matching `pred` as the one keys go to; true when one did.
bool focus_first(AccessNode& root, const std::function<bool(const AccessNode&)>& pred) {
    AccessNode* n = first_node(root, pred);
    if (n == nullptr) return false;
    // Only sets the flag and clears none elsewhere, so it relies on the tree having no focus yet.
    n->flags.focused = true;
    return true;
}

// Keeps the descendants of `n` to the part of them inside `area`: those
// outside it leave the tree, the others are cut to it.
void clip_to(AccessNode& n, const runtime::ui::a11y::Bounds& area) {
    std::vector<AccessNode> kept;
    for (AccessNode& c : n.children) {
        // A child without bounds is kept whole, but its own descendants are still clipped.
        // Example: area x 0..100, child x 90 width 20 gives left 90, right 100, so the child is
        // cut to width 10.
        if (c.bounds) {
            const double left = std::max(c.bounds->x, area.x);
            const double top = std::max(c.bounds->y, area.y);
            const double right = std::min(c.bounds->x + c.bounds->width, area.x + area.width);
            const double bottom = std::min(c.bounds->y + c.bounds->height, area.y + area.height);
            // An empty or merely touching overlap drops the child with all its descendants.
            // Example: child at x 120 against area 0..100 gives right 100 <= left 120.
            if (right <= left || bottom <= top) continue;
            c.bounds = runtime::ui::a11y::Bounds{left, top, right - left, bottom - top};
        }
        // Deeper nodes are clipped against the same `area`, not against their parent's cut
        // rectangle.
        clip_to(c, area);
        // The moved-from originals in n.children are discarded when the list is replaced below.
        kept.push_back(std::move(c));
    }
    n.children = std::move(kept);
}

// The id is captured by value, so the predicate stays valid after the argument is gone.
std::function<bool(const AccessNode&)> with_id(std::string id) {
    return [id = std::move(id)](const AccessNode& n) { return n.identifier == id; };
}

std::function<bool(const AccessNode&)> with_role(Role role) {
    return [role](const AccessNode& n) { return n.role == role; };
}

// The main window's focus, when no pane claimed it (the search field does
// while it takes the typing): the list's row of the message shown (the one
// the arrow keys move), otherwise the list itself, otherwise the folders.
void focus_main_window(AccessNode& app, const state::MailState& s) {
    // Row identifiers are "mail.message:" plus the selected id's text. When that row is not in the
    // tree (for example clipped away), the search falls through to the list.
    if (s.selected && focus_first(app, with_id("mail.message:" + s.selected->text()))) return;
    if (focus_first(app, with_role(Role::list))) return;
    if (focus_first(app, with_role(Role::tree))) return;
    // The last resort is the application node itself, so the main window always ends with a focus.
    app.flags.focused = true;
}

}  // namespace

AccessNode reference_dialog(const Views& v) {
    return v.reference.access(pane::shortcut_reference_layout(v.window, v.text_scale)).with_focused();
}

AccessNode purge_confirmation_dialog(const Views& v) {
    auto s = v.state->borrow();
    // The button Tab moved to, else the confirming one: Enter presses it.
    AccessNode dialog = pane::purge_confirmation_access(pane::purge_confirmation_layout(v.window), s->overlay.count);
    const std::optional<std::string>& chosen = v.dialog_focus.current();
    const bool chosen_focused = chosen && focus_first(dialog, with_id(*chosen));
    // A remembered id that names no node of this dialog falls back to the confirm button, and to
    // the dialog root when that is absent too.
    if (!chosen_focused && !focus_first(dialog, with_id("mail.bulk-purge:confirm"))) dialog.flags.focused = true;
    return dialog;
}

std::optional<AccessNode> context_menu_dialog(const Views& v) {
    auto s = v.state->borrow();
    const pane::ContextMenuLayout menu = pane::context_menu_layout(*s, v.window);
    // Without rows no menu tree exists at all, and the caller gets none.
    if (menu.rows.empty()) return std::nullopt;
    AccessNode node = pane::context_menu_access(menu, s->overlay.highlight);
    // The highlighted row is the menu item the context_menu_access marks selected; with none, the
    // menu root takes the focus.
    if (!focus_first(node, [](const AccessNode& n) { return n.role == Role::menu_item && n.flags.selected; })) {
        node.flags.focused = true;
    }
    return node;
}

AccessNode panes_access_tree(const Views& v, bool busy, const runtime::ui::EmptyState* welcome) {
    auto s = v.state->borrow();
    const runtime::ui::a11y::Bounds window{0, 0, v.window.width, v.window.height};
    // Without accounts, no panes are built. A null `welcome` returns the bare application node.
    if (s->accounts.empty()) {
        AccessNode app = AccessNode(Role::application, "Mail").with_bounds(window);
        if (welcome != nullptr) {
            const runtime::ui::EmptyState::Layout l =
                welcome->layout(v.env->text, runtime::ui::Rect::from_size(v.window));
            app.children.push_back(AccessNode(Role::text, welcome->title).with_bounds(pane::bounds_of(l.title)));
            app.children.push_back(AccessNode(Role::text, welcome->body).with_bounds(pane::bounds_of(l.body)));
            AccessNode button = AccessNode(Role::button, welcome->action_label)
                                    .with_identifier(welcome->action_id)
                                    .with_focused();
            // The button stays focused even when the layout placed no button rectangle; it only
            // lacks bounds then.
            if (l.button) button = std::move(button).with_bounds(pane::bounds_of(*l.button));
            app.children.push_back(std::move(button));
        }
        return app;
    }
    const runtime::ui::NavLayout& layout = v.shell->current();
    std::string view;
    // The wide layout shows all three panes. A narrow collapsed layout with the sidebar shown is
    // the drawer; otherwise it is whichever pane the shell puts first.
    if (!v.env->narrow) view = "folders, message list, and reading pane";
    else if (layout.collapsed && layout.sidebar_visible) view = "folder drawer";
    else view = v.shell->reader_first() ? "reading pane" : "message list";
    AccessNode app = AccessNode(Role::application, "Mail").with_description("Current view: " + view).with_bounds(window);
    // The status line is the toast's pill; the busy indicator reads there too.
    const std::string_view toast = pane::toast_text(*s);
    // The pill is measured only for a non-empty toast; without one, the busy indicator has no
    // bounds.
    const std::optional<runtime::ui::a11y::Bounds> pill =
        toast.empty() ? std::nullopt
                      : std::optional(pane::bounds_of(runtime::ui::toast::layout(v.env->text, v.window, toast)));
    if (busy) {
        AccessNode indicator = AccessNode(Role::busy_indicator, "Syncing mail").with_busy();
        if (pill) indicator = std::move(indicator).with_bounds(*pill);
        app.children.push_back(std::move(indicator));
    }
    if (pill) {
        app.children.push_back(AccessNode(Role::text, std::string(toast))
                                   .with_identifier("mail.status")
                                   .with_description(std::string(status_tone_name(pane::toast_tone(*s))))
                                   .with_bounds(*pill));
    }
    if (const std::optional<runtime::ui::Rect> undo = pane::undo_button_rect(*v.env, v.window, *s)) {
        app.children.push_back(pane::undo_button_access(*undo));
    }
    // The shell's own controls of the single column, each read with the
    // pane it is drawn over (so F6 moves between the panes alone).
    std::optional<AccessNode> folders_button, back_button;
    if (!layout.sidebar_button.empty()) {
        folders_button = AccessNode(Role::button, "Folders")
                             .with_identifier("nav.sidebar")
                             .with_bounds(pane::bounds_of(layout.sidebar_button))
                             .with_expanded(layout.sidebar_visible);
    }
    if (!layout.back_button.empty()) {
        back_button =
            AccessNode(Role::button, "Back").with_identifier("nav.back").with_bounds(pane::bounds_of(layout.back_button));
    }
    // Inserts the control as the pane's first child and empties the optional, so each control is
    // placed at most once and later calls with it do nothing.
    auto lead_with = [](AccessNode& pane_node, std::optional<AccessNode>& control) {
        if (!control) return;
        pane_node.children.insert(pane_node.children.begin(), std::move(*control));
        control.reset();
    };
    if (auto r = v.pane_rect(PaneKind::sidebar)) {
        AccessNode sidebar = v.sidebar->access(*r);
        clip_to(sidebar, pane::bounds_of(*r));
        // The Folders button joins the sidebar only while it is visible; otherwise the list takes
        // it, else the reader.
        if (layout.sidebar_visible) lead_with(sidebar, folders_button);
        app.children.push_back(std::move(sidebar));
    }
    if (auto r = v.pane_rect(PaneKind::list)) {
        AccessNode list = v.list->access(*r);
        lead_with(list, folders_button);
        app.children.push_back(std::move(list));
    }
    if (auto r = v.pane_rect(PaneKind::detail)) {
        AccessNode reader = v.reader->access(*r);
        // The narrow layout showing the reading pane reads it first.
        if (v.env->narrow && v.shell->reader_first() && !v.focus.current()) reader.flags.focused = true;
        lead_with(reader, back_button);
        // Both are inserted at the front, so Folders ends up before Back.
        lead_with(reader, folders_button);
        app.children.push_back(std::move(reader));
    }
    // A control whose pane was not drawn still reaches the tree at the application level.
    for (std::optional<AccessNode>* left : {&folders_button, &back_button}) {
        if (*left) app.children.push_back(std::move(**left));
    }
    // A control the keyboard focus was moved to (the list's stop leaves it
    // to the row of the message shown).
    const std::optional<std::string>& chain = v.focus.current();
    // Looked up only when no pane claimed focus. The list and search-field stops are not resolved
    // by id here; for the list, focus_main_window picks its row instead.
    if (!has_focus(app) && chain && *chain != pane::kListControl && *chain != pane::kSearchFieldControl) {
        focus_first(app, with_id(*chain));
    }
    if (!has_focus(app)) focus_main_window(app, *s);
    return app;
}


}  // namespace mail::app

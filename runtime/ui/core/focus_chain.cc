/*
 * Builds a surface's focus stops from its accessibility tree and moves the keyboard focus among
 * them. collect walks the tree depth-first and turns each enabled node that has an identifier,
 * bounds and a focusable role into a FocusStop through stop_of, with the index of the root's
 * top-level child as its group. FocusChain keeps only the focused stop's id and a ring flag, and
 * looks that id up again in whatever stop list it is handed, so stops can be re-read for every
 * key. key finds the tree's focused node with focused_path, then either moves from that node's
 * stop or names the node for activation.
 */
#include "runtime/ui/core/focus_chain.h"

#include <algorithm>

namespace runtime::ui {

namespace {

using a11y::AccessNode;
using a11y::Role;

bool takes_focus(Role role) {
    switch (role) {
        case Role::button:
        case Role::toggle:
        case Role::switch_button:
        case Role::radio_button:
        case Role::check_box:
        case Role::text_field:
        case Role::link:
        case Role::tree_item:
        case Role::menu_item:
        case Role::list:
            return true;
        default:
            return false;
    }
}

// Dereferences identifier and bounds unchecked; collect calls it only after checking that both are
// present.
FocusStop stop_of(const AccessNode& n, std::size_t group) {
    const a11y::Bounds& b = *n.bounds;
    FocusStop s;
    s.id = *n.identifier;
    s.rect = Rect::from_xywh(b.x, b.y, b.width, b.height);
    s.group = group;
    // A list is always its group's home; a tree item is one only when it is selected and has no
    // children, so the selected, childless "inbox" is a home but a selected item with children is
    // not.
    s.home = n.role == Role::list || (n.role == Role::tree_item && n.flags.selected && n.children.empty());
    s.text_entry = n.role == Role::text_field;
    return s;
}

void collect(const AccessNode& n, std::size_t group, std::vector<FocusStop>& out) {
    // A disabled node drops its whole subtree: none of its descendants become stops.
    if (n.flags.disabled) return;
    const bool stop = n.identifier && n.bounds && takes_focus(n.role);
    if (stop && n.role == Role::list) {
        // A list is one stop where its rows begin: the arrow keys move among
        // the rows; its other controls (a toolbar, a search field) are stops
        // of their own.
        bool placed = false;
        for (const AccessNode& c : n.children) {
            if (c.role == Role::list_item) {
                // The list's single stop goes where its first row is, so in the test window the
                // order is search, list, more.
                if (!placed) out.push_back(stop_of(n, group));
                placed = true;
            } else {
                collect(c, group, out);
            }
        }
        // With no rows, the list's stop comes after all of its other children.
        if (!placed) out.push_back(stop_of(n, group));
        return;
    }
    if (stop) out.push_back(stop_of(n, group));
    for (const AccessNode& c : n.children) collect(c, group, out);
}

// The path from the root to the focused node (empty when none is).
bool focused_path(const AccessNode& n, std::vector<const AccessNode*>& path) {
    path.push_back(&n);
    // The first focused node in depth-first order ends the search; on a miss each level pops
    // itself, so the path ends up empty.
    if (n.flags.focused) return true;
    for (const AccessNode& c : n.children) {
        if (focused_path(c, path)) return true;
    }
    path.pop_back();
    return false;
}

}  // namespace

const AccessNode* focused_node(const AccessNode& root) {
    std::vector<const AccessNode*> path;
    return focused_path(root, path) ? path.back() : nullptr;
}

FocusKeyResult FocusChain::key(const AccessNode& tree, const KeyEvent& ev) {
    // Stops are read only when the key is a move; activation needs just the focused node.
    return key(tree, focus_move(ev) == FocusMove::none ? std::vector<FocusStop>{} : focus_stops(tree), ev);
}

FocusKeyResult FocusChain::key(const AccessNode& tree, const std::vector<FocusStop>& stops, const KeyEvent& ev) {
    FocusKeyResult out;
    std::vector<const AccessNode*> path;
    focused_path(tree, path);
    const FocusMove how = focus_move(ev);
    if (how != FocusMove::none) {
        // The focused node's stop, where the tree marks one, else the
        // chain's own.
        std::optional<std::string> from;
        // Walks from the focused node up toward the root and takes the first node whose identifier
        // is a stop, so a focused row, which is no stop, yields its list's stop.
        for (auto it = path.rbegin(); it != path.rend() && !from; ++it) {
            if (!(*it)->identifier) continue;
            for (const FocusStop& s : stops) {
                if (s.id == *(*it)->identifier) from = s.id;
            }
        }
        // With no match, or no focused node, the move starts from the chain's own current_.
        if (from) current_ = std::move(from);
        // Set even when there are no stops, in which case stop stays empty.
        out.moved = true;
        if (const FocusStop* to = move(stops, how)) out.stop = *to;
        return out;
    }
    if (activates_focused(ev) && !path.empty()) {
        const AccessNode& n = *path.back();
        // A list row has the list_item role, which takes_focus rejects, and lists and text fields
        // keep Enter and Space for themselves, so none of these are named for activation.
        if (n.identifier && !n.flags.disabled && takes_focus(n.role) && n.role != Role::list &&
            n.role != Role::text_field) {
            out.activate = *n.identifier;
        }
    }
    return out;
}

std::vector<FocusStop> focus_stops(const AccessNode& root) {
    std::vector<FocusStop> out;
    // The group is the child's index, so a child with no stops leaves a gap in the numbers; move
    // works only over the groups that actually have stops.
    for (std::size_t i = 0; i < root.children.size(); ++i) collect(root.children[i], i, out);
    return out;
}

FocusMove focus_move(const KeyEvent& ev) {
    // Shift alone does not rule a key out, since Shift+Tab and Shift+F6 are moves.
    if (ev.mods.ctrl || ev.mods.alt || ev.mods.meta) return FocusMove::none;
    if (ev.is("Tab") || ev.is("ISO_Left_Tab")) {
        // ISO_Left_Tab means backwards even when no Shift is reported.
        return ev.mods.shift || ev.is("ISO_Left_Tab") ? FocusMove::previous : FocusMove::next;
    }
    if (ev.is("F6")) return ev.mods.shift ? FocusMove::previous_group : FocusMove::next_group;
    return FocusMove::none;
}

bool activates_focused(const KeyEvent& ev) {
    // none() rules out Shift as well, so Shift+Space does not activate.
    return ev.mods.none() && (ev.is("Return") || ev.is("KP_Enter") || ev.is("space"));
}

const FocusStop* FocusChain::find(const std::vector<FocusStop>& stops) const {
    if (!current_) return nullptr;
    for (const FocusStop& s : stops) {
        if (s.id == *current_) return &s;
    }
    return nullptr;
}

void FocusChain::focus(std::string id, bool by_keyboard) {
    current_ = std::move(id);
    ring_ = by_keyboard;
}

void FocusChain::clear() {
    current_.reset();
    ring_ = false;
}

const FocusStop* FocusChain::move(const std::vector<FocusStop>& stops, FocusMove how) {
    if (stops.empty() || how == FocusMove::none) return nullptr;
    const std::size_t n = stops.size();
    const FocusStop* at = find(stops);
    // at points into stops, so the pointer difference is its index; with no current stop the index
    // goes unused.
    const std::size_t i = at ? static_cast<std::size_t>(at - stops.data()) : 0;
    const FocusStop* to = nullptr;
    switch (how) {
        case FocusMove::next:
            to = at ? &stops[(i + 1) % n] : &stops.front();
            break;
        case FocusMove::previous:
            // Adding n before subtracting keeps the unsigned index from underflowing: with 8 stops
            // and i = 0, (0 + 8 - 1) % 8 = 7, the last stop.
            to = at ? &stops[(i + n - 1) % n] : &stops.back();
            break;
        case FocusMove::next_group:
        case FocusMove::previous_group: {
            // The groups in order of their first stop.
            std::vector<std::size_t> groups;
            for (const FocusStop& s : stops) {
                // Distinct group numbers in order of first appearance, {0, 1, 2} for the test
                // window; gaps in the numbering do not matter here.
                if (std::find(groups.begin(), groups.end(), s.group) == groups.end()) groups.push_back(s.group);
            }
            const std::size_t g = groups.size();
            std::size_t k = 0;
            if (at) {
                const std::size_t here =
                    static_cast<std::size_t>(std::find(groups.begin(), groups.end(), at->group) - groups.begin());
                // The same wrap-around as for stops, over positions in groups rather than over the
                // group numbers themselves.
                k = how == FocusMove::next_group ? (here + 1) % g : (here + g - 1) % g;
            } else if (how == FocusMove::previous_group) {
                k = g - 1;
            }
            for (const FocusStop& s : stops) {
                if (s.group != groups[k]) continue;
                // The group's first stop, replaced only by its first home: group 0 of the test
                // window gives compose, then inbox.
                if (to == nullptr || (s.home && !to->home)) to = &s;
            }
            break;
        }
        case FocusMove::none:
            break;
    }
    // Every successful move counts as a keyboard move, so the ring shows.
    if (to != nullptr) focus(to->id, true);
    return to;
}

void draw_focus_ring(Canvas& canvas, const Rect& rect, Color accent) {
    canvas.stroke_rounded_rect(rect.inset(-1), 7, accent, 2);
}

}  // namespace runtime::ui

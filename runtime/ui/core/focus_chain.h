// Keyboard focus over the controls of one surface, kept the same way by
// every surface. The surface names its focus stops in reading order: each a
// control identifier (the one its activation is invoked with), the rectangle
// the focus ring goes around, the group it belongs to (a pane, which F6
// moves between) and whether it is the group's home (where F6 lands: a list
// or the current item of a tree). The chain remembers which stop has the
// focus and moves it: Tab and Shift+Tab to the next and previous stop,
// wrapping around, F6 and Shift+F6 to the next and previous group's home (or
// first stop). The focus ring shows after the keyboard moved the focus and
// hides when the pointer is pressed, as GTK does.
//
// focus_stops() reads the stops from an accessibility tree: every node with
// an identifier and bounds whose role takes the focus (buttons, toggles,
// switches, radio buttons, check boxes, text fields, links, tree items, menu
// items, and a list as one stop for all its rows, where they begin), not
// disabled, in tree order; the group is the top-level child of the root
// holding the node.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/util/a11y.h"

namespace runtime::ui {

struct FocusStop {
    std::string id;
    Rect rect;
    std::size_t group = 0;
    bool home = false;
    // A text field: it takes the typing, and single-key shortcuts stay off.
    bool text_entry = false;
};

std::vector<FocusStop> focus_stops(const a11y::AccessNode& root);

// What a key does to the focus: Tab, Shift+Tab, F6, Shift+F6 (no other
// modifier), or nothing.
enum class FocusMove { none, next, previous, next_group, previous_group };
FocusMove focus_move(const KeyEvent& ev);
// Enter or Space without modifiers: the focused control's activation.
bool activates_focused(const KeyEvent& ev);

// The first node of the tree with the focused flag, or nullptr.
const a11y::AccessNode* focused_node(const a11y::AccessNode& root);

// What a key did to the focus of a surface whose tree is given.
struct FocusKeyResult {
    // Tab or F6 moved the focus: the stop it landed on (none without stops).
    bool moved = false;
    std::optional<FocusStop> stop;
    // Enter or Space on a focused control that activates (a button, a
    // toggle, a tree or menu item; not a text field or a list): its
    // identifier.
    std::optional<std::string> activate;
};

class FocusChain {
public:
    const std::optional<std::string>& current() const { return current_; }
    bool ring_shown() const { return ring_ && current_.has_value(); }

    // The stop with the focus among `stops`, or nullptr when it has none or
    // its control is gone.
    const FocusStop* find(const std::vector<FocusStop>& stops) const;
    // Puts the focus on a control; `by_keyboard` shows the ring.
    void focus(std::string id, bool by_keyboard);
    // No stop has the focus (the surface's own default applies).
    void clear();
    // Moves the focus as the key asks and returns the stop it lands on
    // (nullptr with no stops or FocusMove::none). From no stop, Tab goes to
    // the first, Shift+Tab to the last, F6 to the first group's home.
    const FocusStop* move(const std::vector<FocusStop>& stops, FocusMove how);
    // A key on a surface whose tree is `tree` (with its focused node
    // marked): Tab and F6 move from the stop of the tree's focused node or
    // of the nearest stop holding it (the list of a focused row), else from
    // the chain's own stop; Enter and Space name the focused node's control
    // to activate.
    FocusKeyResult key(const a11y::AccessNode& tree, const KeyEvent& ev);
    // The same over stops the surface put in an order of its own.
    FocusKeyResult key(const a11y::AccessNode& tree, const std::vector<FocusStop>& stops, const KeyEvent& ev);
    // A pointer press: the ring hides.
    void pointer_pressed() { ring_ = false; }

private:
    std::optional<std::string> current_;
    bool ring_ = false;
};

// The focus ring: a rounded outline in the accent colour just around the
// control's rectangle.
void draw_focus_ring(Canvas& canvas, const Rect& rect, Color accent);

}  // namespace runtime::ui

/*
 * Translates runtime accessibility nodes into what the AT-SPI bridge reports. One role table
 * serves both the role number and the role name, and atspi_states builds a node's state bits from
 * its role, flags and text state. text_edit turns two versions of a text into one character-offset
 * edit, and atspi_actions lists the action names. Every function is pure and works on one node or
 * string, so callers may use them in any order.
 */
#include "runtime/ui/access/atspi_map.h"

namespace runtime::ui::access {

namespace {

// One row of the role table, so the number and the name of a role cannot disagree.
struct RoleRow {
    std::uint32_t number;
    std::string_view name;
};

// Several runtime roles share a row: application and group both read as panel, toggle and switch
// as toggle button. A value outside the enumerators falls through the switch to the invalid row,
// number 0.
RoleRow row(a11y::Role role) {
    using R = a11y::Role;
    switch (role) {
        case R::application: return {39, "panel"};
        case R::window: return {23, "frame"};
        case R::dialog: return {16, "dialog"};
        case R::group: return {39, "panel"};
        case R::toolbar: return {63, "tool bar"};
        case R::status: return {54, "status bar"};
        case R::list: return {31, "list"};
        case R::list_item: return {32, "list item"};
        case R::tree: return {65, "tree"};
        case R::tree_item: return {91, "tree item"};
        case R::menu: return {33, "menu"};
        case R::menu_item: return {35, "menu item"};
        case R::button: return {43, "push button"};
        case R::toggle: return {62, "toggle button"};
        case R::switch_button: return {62, "toggle button"};
        case R::radio_button: return {44, "radio button"};
        case R::check_box: return {7, "check box"};
        case R::text_field: return {79, "entry"};
        case R::label: return {29, "label"};
        case R::text: return {116, "static"};
        case R::link: return {88, "link"};
        case R::image: return {27, "image"};
        case R::heading: return {83, "heading"};
        case R::busy_indicator: return {42, "progress bar"};
        case R::document: return {82, "document frame"};
    }
    return {0, "invalid"};
}

}  // namespace

std::uint32_t atspi_role(a11y::Role role) { return row(role).number; }

std::string_view atspi_role_name(a11y::Role role) { return row(role).name; }

StateSet atspi_states(const a11y::AccessNode& node, bool has_children, bool window_active) {
    using R = a11y::Role;
    namespace S = atspi_state;
    StateSet s;
    s.set(S::enabled, !node.flags.disabled);
    s.set(S::sensitive, !node.flags.disabled);
    s.set(S::visible);
    s.set(S::showing);
    // An identifier that is present but empty counts as none, the same rule atspi_actions uses, so
    // here a node is focusable when it offers an action or is a text field.
    const bool has_id = node.identifier && !node.identifier->empty();
    const bool takes_text = node.role == R::text_field;
    s.set(S::focusable, has_id || takes_text);
    // The focused flag only shows while the window is active, so an inactive window reports no
    // focused node.
    s.set(S::focused, node.flags.focused && window_active);
    switch (node.role) {
        case R::list_item:
        case R::tree_item:
        case R::menu_item:
            s.set(S::selectable);
            break;
        case R::check_box:
        case R::switch_button:
        case R::radio_button:
        case R::toggle:
            s.set(S::checkable);
            break;
        case R::text_field:
            // These text-field defaults for editable and single_line are overridden below when the
            // node carries a text state.
            s.set(S::editable, !node.flags.disabled);
            s.set(S::single_line);
            break;
        case R::window:
            s.set(S::active, window_active);
            s.set(S::resizable);
            break;
        default:
            break;
    }
    s.set(S::selected, node.flags.selected);
    s.set(S::checked, node.flags.checked);
    s.set(S::expanded, node.flags.expanded);
    // A tree item with children is expandable even while collapsed; any other node is expandable
    // only while its expanded flag is set.
    s.set(S::expandable, node.flags.expanded || (node.role == R::tree_item && has_children));
    s.set(S::busy, node.flags.busy);
    if (node.role == R::toggle || node.role == R::switch_button) s.set(S::pressed, node.flags.checked);
    // A text state decides editable, multi_line and single_line on its own, replacing the role
    // defaults set above, while focusable can only be widened. Example: a label with editable
    // multi-line text becomes focusable, editable and multi_line, not single_line.
    if (node.text) {
        s.set(S::selectable_text);
        s.set(S::editable, node.text->editable && !node.flags.disabled);
        s.set(S::focusable, s.has(S::focusable) || node.text->editable);
        s.set(S::multi_line, node.text->multi_line);
        s.set(S::single_line, node.text->editable && !node.text->multi_line);
    }
    return s;
}

namespace {

// Length of the UTF-8 sequence starting with byte c (1 for stray bytes).
std::size_t sequence_length(unsigned char c) {
    if (c >= 0xf0 && c < 0xf8) return 4;
    if (c >= 0xe0) return c < 0xf0 ? 3 : 1;
    if (c >= 0xc0) return 2;
    return 1;
}

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

long characters(std::string_view s) {
    long n = 0;
    for (unsigned char c : s) n += continuation(c) ? 0 : 1;
    return n;
}

}  // namespace

// Example: before "cat", after "cart": the common start is "ca" (2 bytes), the common end "t" (1
// byte), giving offset 2, removed "" and inserted "r".
TextEdit text_edit(std::string_view before, std::string_view after) {
    // Common start, in whole characters.
    std::size_t start = 0;
    while (start < before.size() && start < after.size()) {
        const std::size_t len = sequence_length(static_cast<unsigned char>(before[start]));
        if (before.substr(start, len) != after.substr(start, len)) break;
        start += len;
    }
    // Common end, not overlapping the start, ending on a character boundary.
    std::size_t end = 0;
    while (end < before.size() - start && end < after.size() - start &&
           before[before.size() - 1 - end] == after[after.size() - 1 - end]) {
        ++end;
    }
    while (end > 0 && continuation(static_cast<unsigned char>(before[before.size() - end]))) --end;
    TextEdit e;
    e.offset = characters(before.substr(0, start));
    e.removed = std::string(before.substr(start, before.size() - start - end));
    e.inserted = std::string(after.substr(start, after.size() - start - end));
    return e;
}

std::vector<std::string_view> atspi_actions(const a11y::AccessNode& node) {
    std::vector<std::string_view> out;
    if (!node.identifier || node.identifier->empty()) return out;
    out.push_back("activate");
    if (node.role == a11y::Role::text_field) out.push_back("focus");
    return out;
}

}  // namespace runtime::ui::access

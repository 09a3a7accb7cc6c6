#include "runtime/ui/access/atspi_map.h"

namespace runtime::ui::access {

namespace {

struct RoleRow {
    std::uint32_t number;
    std::string_view name;
};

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
    const bool has_id = node.identifier && !node.identifier->empty();
    const bool takes_text = node.role == R::text_field;
    s.set(S::focusable, has_id || takes_text);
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
    s.set(S::expandable, node.flags.expanded || (node.role == R::tree_item && has_children));
    s.set(S::busy, node.flags.busy);
    return s;
}

std::vector<std::string_view> atspi_actions(const a11y::AccessNode& node) {
    std::vector<std::string_view> out;
    if (!node.identifier || node.identifier->empty()) return out;
    out.push_back("activate");
    if (node.role == a11y::Role::text_field) out.push_back("focus");
    return out;
}

}  // namespace runtime::ui::access

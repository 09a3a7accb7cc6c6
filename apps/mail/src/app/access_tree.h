// The accessibility trees of the main window's surfaces, built from the
// views' regions: the panes (the application "Mail" with its visible panes,
// or the welcome state without accounts), the shortcut reference, the
// permanent-deletion confirmation and the context menu.
//
// Exactly one node of each tree carries the focused flag, the one keys act
// on: the reference sheet itself; the button of the confirmation Tab moved
// to, else its "Delete permanently" (Enter confirms); the highlighted menu
// row; "Add account" on the welcome state; in the main window the search field while it takes the typing, the
// reading pane while the narrow layout shows it, else the control the
// keyboard focus was moved to (app/focus.h), else the list row of the
// message shown, else the list.
#pragma once

#include <optional>

#include "app/views.h"
#include "runtime/ui/core/widgets/basic.h"
#include "runtime/ui/util/a11y.h"

namespace mail::app {

// `busy`: the engine has requests outstanding; `welcome`: the welcome state
// shown without accounts.
runtime::ui::a11y::AccessNode panes_access_tree(const Views& v, bool busy, const runtime::ui::EmptyState* welcome);
runtime::ui::a11y::AccessNode reference_dialog(const Views& v);
runtime::ui::a11y::AccessNode purge_confirmation_dialog(const Views& v);
// None when the menu has no rows.
std::optional<runtime::ui::a11y::AccessNode> context_menu_dialog(const Views& v);

}  // namespace mail::app

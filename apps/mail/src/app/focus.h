// The keyboard focus of the main window's panes, kept by the views' focus
// chain over the stops of the panes' accessibility tree (sidebar: Compose,
// each account with its settings button and folders, Add account; list:
// the selection toggle, the search field, its clear button, Refresh, the
// selection panel's buttons, the rows as one stop, "Search on the server";
// reader: its toolbar, the earlier messages' headers, the attachment
// chips, a body notice's button). F6 moves between the panes.
//
// The search field and the reader's headers keep a focus of their own; a
// move of the chain gives it to them or takes it away, and the reading pane
// takes Page Up/Down, Home and End while one of its controls has the focus.
// Up and Down on a folder or account move among the sidebar's items; on
// any other control outside the list they go back to the list and move its
// selection there.
#pragma once

#include <functional>
#include <string_view>

#include "app/views.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/util/a11y.h"

namespace mail::app {

// Tab, Shift+Tab, F6, Shift+F6 over the panes, Enter and Space on their
// focused control (handed to `activate` with its identifier), and Up and
// Down outside the list. `tree` is the panes' tree as it is now. True when
// the key was used; false leaves it to the panes' other keys.
bool panes_focus_key(Views& v, const runtime::ui::a11y::AccessNode& tree, const runtime::ui::KeyEvent& ev,
                     const std::function<bool(std::string_view)>& activate);

// A pointer press on the panes: the ring hides and the chain lets go (the
// clicked control's own focus applies).
void panes_pointer_pressed(Views& v);

}  // namespace mail::app

// The accessibility tree of the window, built from the views' regions. The
// first that applies: the shortcut reference, the permanent-deletion
// confirmation, an open panel (composer or account form, given by its
// owner), the context menu, the welcome state without accounts, and
// otherwise the application "Mail" with its visible panes.
//
// Exactly one node carries the focused flag, the one keys act on: the
// reference sheet itself; the confirmation's "Delete permanently" (Enter
// confirms); the panel's focused field, else the panel; the highlighted menu
// row; "Add account" on the welcome state; in the main window the search
// field while it takes the typing, the reading pane while the narrow layout
// shows it, else the list row of the message shown, else the list.
#pragma once

#include <optional>

#include "app/views.h"
#include "runtime/ui/core/widgets/basic.h"
#include "runtime/ui/util/a11y.h"

namespace mail::app {

struct AccessInputs {
    // The engine has requests outstanding.
    bool busy = false;
    // The tree of an open composer or account form.
    std::optional<runtime::ui::a11y::AccessNode> panel;
    // The welcome state shown without accounts.
    const runtime::ui::EmptyState* welcome = nullptr;
};

runtime::ui::a11y::AccessNode window_access_tree(const Views& v, const AccessInputs& in);

}  // namespace mail::app

// The accessibility tree of the window, built from the views' regions. The
// first that applies: the shortcut reference, the permanent-deletion
// confirmation, an open panel (composer or account form, given by its
// owner), the context menu, the welcome state without accounts, and
// otherwise the application "Mail" with its visible panes.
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

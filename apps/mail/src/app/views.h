// The views of the main window and what they share: the mail state, the pane
// environment, the three panes in their navigation shell, the shortcut
// reference and the keyboard focus among the panes' controls. Input (keys, control identifiers), drawing and the
// accessibility tree all work on one Views, so each reads the same regions.
#pragma once

#include <memory>

#include "actions/action_json.h"
#include "pane/list_pane.h"
#include "pane/reader_pane.h"
#include "pane/shortcut_reference.h"
#include "pane/sidebar_pane.h"
#include "runtime/ui/core/focus_chain.h"
#include "runtime/ui/core/widgets/nav_shell.h"
#include "state/mail_state.h"

namespace mail::app {

struct Views {
    explicit Views(state::SharedMailState s);

    state::SharedMailState state;
    std::shared_ptr<pane::PaneEnv> env;
    std::shared_ptr<pane::SidebarPane> sidebar;
    std::shared_ptr<pane::ListPane> list;
    std::shared_ptr<pane::ReaderPane> reader;
    std::unique_ptr<runtime::ui::NavShell> shell;
    pane::ShortcutReference reference;
    // The keyboard focus among the panes' controls (app/focus.h), and among
    // the buttons of the confirmation over them.
    runtime::ui::FocusChain focus;
    runtime::ui::FocusChain dialog_focus;
    runtime::ui::Size window{1280, 800};
    double text_scale = 1;

    // Places the panes for a window size and text scale and recomputes the
    // layout flags; then lays out each visible pane's regions.
    void layout(runtime::ui::Size size, double scale);
    // Rectangle of a pane in the current layout, when it is on screen.
    std::optional<runtime::ui::Rect> pane_rect(runtime::ui::PaneKind kind) const;
};

}  // namespace mail::app

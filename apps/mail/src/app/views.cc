/*
 * Creates one pane environment and the three panes over the shared state, and places them in a
 * navigation shell with the sidebar on. layout() runs the shell first, copies the arrangement it
 * chose into the environment flags, then lays out only the panes that the arrangement shows.
 */
#include "app/views.h"

#include <algorithm>

namespace mail::app {

Views::Views(state::SharedMailState s) : state(std::move(s)) {
    env = std::make_shared<pane::PaneEnv>();
    sidebar = std::make_shared<pane::SidebarPane>(state, env);
    list = std::make_shared<pane::ListPane>(state, env);
    reader = std::make_shared<pane::ReaderPane>(state, env);
    shell = std::make_unique<runtime::ui::NavShell>(sidebar, list, reader);
    shell->with_sidebar(true);
}

void Views::layout(runtime::ui::Size size, double scale) {
    window = size;
    text_scale = scale;
    env->text.set_text_scale(scale);
    // The text system gets the raw scale, while the environment's scale is held between 0.5 and 4.
    env->scale = std::clamp(scale, 0.5, 4.0);
    // The collapse width grows with the text scale: 860 at scale 1, and 1290 at scale 1.5. The max
    // keeps it at least 1.
    shell->set_collapse_width(std::max(860 * scale, 1.0));
    shell->layout(runtime::ui::Rect::from_size(size));
    env->narrow = size.width < 860;
    // These flags are read after shell->layout(), so they describe the arrangement for this size.
    env->reader_first = shell->reader_first();
    env->sidebar_open = shell->sidebar_visible();
    if (auto r = pane_rect(runtime::ui::PaneKind::sidebar)) sidebar->layout(*r);
    if (auto r = pane_rect(runtime::ui::PaneKind::list)) list->layout(*r);
    if (auto r = pane_rect(runtime::ui::PaneKind::detail)) reader->layout(*r);
}

// Returns nothing for a pane that the current arrangement hides, so layout() skips that pane's
// regions.
std::optional<runtime::ui::Rect> Views::pane_rect(runtime::ui::PaneKind kind) const {
    const runtime::ui::NavLayout& l = shell->current();
    if (!l.shows(kind)) return std::nullopt;
    return l.rect(kind);
}

}  // namespace mail::app

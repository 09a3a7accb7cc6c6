#include "app/access_tree.h"

#include "pane/context_menu.h"
#include "pane/purge_confirmation.h"

namespace mail::app {

using runtime::ui::PaneKind;
using runtime::ui::a11y::AccessNode;
using runtime::ui::a11y::Role;

AccessNode window_access_tree(const Views& v, const AccessInputs& in) {
    if (v.reference.is_open()) {
        return v.reference.access(pane::shortcut_reference_layout(v.window, v.text_scale));
    }
    auto s = v.state->borrow();
    if (s->overlay.kind == state::Overlay::Kind::PurgeConfirmation) {
        return pane::purge_confirmation_access(pane::purge_confirmation_layout(v.window), s->overlay.count);
    }
    if (in.panel) return *in.panel;
    if (s->overlay.kind == state::Overlay::Kind::ContextMenu) {
        const pane::ContextMenuLayout menu = pane::context_menu_layout(*s, v.window);
        if (!menu.rows.empty()) return pane::context_menu_access(menu, s->overlay.highlight);
    }
    const runtime::ui::a11y::Bounds window{0, 0, v.window.width, v.window.height};
    if (s->accounts.empty()) {
        AccessNode app = AccessNode(Role::application, "Mail").with_bounds(window);
        if (in.welcome != nullptr) {
            const runtime::ui::EmptyState::Layout l =
                in.welcome->layout(v.env->text, runtime::ui::Rect::from_size(v.window));
            app.children.push_back(AccessNode(Role::text, in.welcome->title).with_bounds(pane::bounds_of(l.title)));
            app.children.push_back(AccessNode(Role::text, in.welcome->body).with_bounds(pane::bounds_of(l.body)));
            AccessNode button = AccessNode(Role::button, in.welcome->action_label).with_identifier(in.welcome->action_id);
            if (l.button) button = std::move(button).with_bounds(pane::bounds_of(*l.button));
            app.children.push_back(std::move(button));
        }
        return app;
    }
    const runtime::ui::NavLayout& layout = v.shell->current();
    std::string view;
    if (!v.env->narrow) view = "folders, message list, and reading pane";
    else if (layout.collapsed && layout.sidebar_visible) view = "folder drawer";
    else view = v.shell->reader_first() ? "reading pane" : "message list";
    AccessNode app = AccessNode(Role::application, "Mail").with_description("Current view: " + view).with_bounds(window);
    if (in.busy) app.children.push_back(AccessNode(Role::busy_indicator, "Syncing mail").with_busy());
    if (!s->status.empty()) app.children.emplace_back(Role::text, s->status);
    if (auto r = v.pane_rect(PaneKind::sidebar)) app.children.push_back(v.sidebar->access());
    if (auto r = v.pane_rect(PaneKind::list)) app.children.push_back(v.list->access(*r));
    if (auto r = v.pane_rect(PaneKind::detail)) app.children.push_back(v.reader->access(*r));
    return app;
}

}  // namespace mail::app

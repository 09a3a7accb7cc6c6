#include "pane/context_menu.h"

#include <algorithm>

namespace mail::pane {

using runtime::ui::a11y::AccessNode;
using runtime::ui::a11y::Role;

std::optional<std::size_t> ContextMenuLayout::row_at(Point p) const {
    for (std::size_t i = 0; i < row_rects.size(); ++i) {
        if (row_rects[i].contains(p)) return i;
    }
    return std::nullopt;
}

ContextMenuLayout context_menu_layout(const state::MailState& s, runtime::ui::Size window) {
    ContextMenuLayout out;
    if (s.overlay.kind != state::Overlay::Kind::ContextMenu || !s.overlay.message) return out;
    const state::MailMessage* m = s.store.get(*s.overlay.message);
    if (m == nullptr) return out;
    out.message = m->id;
    out.rows = state::context_menu_rows(*m);
    const double w = 220;
    const double h = static_cast<double>(out.rows.size()) * 32 + 12;
    const double x = std::clamp(s.overlay.x, 8.0, std::max(8.0, window.width - w - 8));
    const double y = std::clamp(s.overlay.y, 8.0, std::max(8.0, window.height - h - 8));
    out.box = Rect::from_xywh(x, y, w, h);
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        out.row_rects.push_back(
            {out.box.left + 6, out.box.top + 6 + 32.0 * i, out.box.right - 6, out.box.top + 6 + 32.0 * (i + 1)});
    }
    return out;
}

void draw_context_menu(runtime::ui::Canvas& c, const PaneEnv& env, const ContextMenuLayout& layout,
                       std::size_t highlight) {
    if (layout.rows.empty()) return;
    const runtime::ui::Theme& t = env.theme;
    c.drop_shadow(layout.box, 10, 18, t.shadow, 6);
    c.fill_rounded_rect(layout.box, 10, t.overlay);
    c.stroke_rounded_rect(layout.box, 10, t.hairline);
    for (std::size_t i = 0; i < layout.rows.size(); ++i) {
        const Rect& r = layout.row_rects[i];
        const state::MenuRow& row = layout.rows[i];
        if (i == highlight) c.fill_rounded_rect(r, 6, t.raised);
        const runtime::ui::Color col = row.kind == state::MessageActionKind::Delete ? t.danger : t.text;
        env.text.draw_text(c, row.label, {r.left + 12, r.top + 7}, 13, col);
        if (!row.shortcut.empty()) {
            const double w = env.text.measure(row.shortcut, 12).width;
            env.text.draw_text(c, row.shortcut, {r.right - 12 - w, r.top + 8}, 12, t.text_faint);
        }
    }
}

AccessNode context_menu_access(const ContextMenuLayout& layout, std::size_t highlight) {
    AccessNode menu = AccessNode(Role::menu, "Message actions")
                          .with_description("Use Up and Down Arrow to choose an action, Enter to activate, or "
                                            "Escape to close.")
                          .with_bounds(bounds_of(layout.box));
    for (std::size_t i = 0; i < layout.rows.size(); ++i) {
        const state::MenuRow& row = layout.rows[i];
        AccessNode item = AccessNode(Role::menu_item, row.label)
                              .with_identifier("mail.context:" + layout.message->text() + ":" + std::to_string(i))
                              .with_bounds(bounds_of(layout.row_rects[i]))
                              .with_selected(i == highlight);
        if (!row.shortcut.empty()) item = std::move(item).with_description("Shortcut: " + row.shortcut);
        menu.children.push_back(std::move(item));
    }
    return menu;
}

}  // namespace mail::pane

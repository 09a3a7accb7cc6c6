/*
 * Builds, draws, describes and acts on a message's context menu, all driven by the overlay in
 * MailState. context_menu_layout is the one source of geometry: it reads the overlay and picks
 * either the message's action rows or, while choosing, label or folder rows filtered by the
 * overlay's text, then places the box, the filter field and the row rectangles. Drawing, hit
 * testing through row_at, the accessibility tree and activate_menu_row all read that same layout,
 * so a row index names the same row in each. The highlight is a row index chosen by the caller; an
 * index past the last row highlights nothing.
 */
#include "pane/context_menu.h"

#include <algorithm>

namespace mail::pane {

using runtime::ui::a11y::AccessNode;
using runtime::ui::a11y::Role;

// Scans the rows top to bottom and returns the first rectangle that contains p.
std::optional<std::size_t> ContextMenuLayout::row_at(Point p) const {
    for (std::size_t i = 0; i < row_rects.size(); ++i) {
        if (row_rects[i].contains(p)) return i;
    }
    return std::nullopt;
}

ContextMenuLayout context_menu_layout(const state::MailState& s, runtime::ui::Size window) {
    ContextMenuLayout out;
    // Any other overlay kind, or a context menu with no message, gives the default layout: no
    // rows, not choosing, which draw_context_menu skips.
    if (s.overlay.kind != state::Overlay::Kind::ContextMenu || !s.overlay.message) return out;
    const state::MailMessage* m = s.store.get(*s.overlay.message);
    // The message may have gone since the menu opened; the layout then stays empty with message
    // unset, and activate_menu_row refuses every row.
    if (m == nullptr) return out;
    out.message = m->id;
    out.choosing = s.overlay.choosing;
    double head = 0;
    if (out.choosing) {
        out.filter_text = s.overlay.filter;
        out.labels = s.overlay.labels;
        if (out.labels) {
            out.rows = state::label_rows(s, *m, s.overlay.filter);
            // At most kChooserRows (12) rows, so a long label list cannot stretch the box past
            // that height.
            if (out.rows.size() > kChooserRows) out.rows.resize(kChooserRows);
        } else {
            out.targets = state::move_targets(s, *m, s.overlay.filter);
            if (out.targets.size() > kChooserRows) out.targets.resize(kChooserRows);
            // Each move row is a MoveTo row carrying the folder's name and no argument; rows and
            // targets stay index-aligned, which activate_menu_row relies on.
            for (const state::MoveTarget& t : out.targets)
                out.rows.push_back({state::MessageActionKind::MoveTo, t.name, ""});
        }
        // The filter field spans box.top + 6 to box.top + 38, and the rows begin at box.top + 6 +
        // 40, leaving 8 between field and first row.
        head = 40;
    } else {
        out.rows = state::context_menu_rows(*m);
    }
    const double w = 220;
    // The chooser keeps one row's room for "No matching folders".
    const std::size_t shown_rows = out.choosing ? std::max<std::size_t>(out.rows.size(), 1) : out.rows.size();
    // Six of padding above the content and six below. Five action rows give 0 + 5 × 32 + 12 = 172;
    // a chooser with no matches still gives 40 + 32 + 12 = 84.
    const double h = head + static_cast<double>(shown_rows) * 32 + 12;
    // Keeps an 8 margin from the window edges. The std::max keeps clamp's upper bound at least 8:
    // in a window 200 wide, 200 − 220 − 8 = −28 becomes 8, so the box is pinned at x 8 and runs
    // past the right edge.
    const double x = std::clamp(s.overlay.x, 8.0, std::max(8.0, window.width - w - 8));
    const double y = std::clamp(s.overlay.y, 8.0, std::max(8.0, window.height - h - 8));
    out.box = Rect::from_xywh(x, y, w, h);
    if (out.choosing) out.filter = {out.box.left + 6, out.box.top + 6, out.box.right - 6, out.box.top + 38};
    const double rows_top = out.box.top + 6 + head;
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        // Row i spans rows_top + 32·i to rows_top + 32·(i + 1), inset 6 from each side of the box.
        out.row_rects.push_back({out.box.left + 6, rows_top + 32.0 * i, out.box.right - 6, rows_top + 32.0 * (i + 1)});
    }
    return out;
}

void draw_context_menu(runtime::ui::Canvas& c, const PaneEnv& env, const ContextMenuLayout& layout,
                       std::size_t highlight) {
    // An action menu without rows has nothing to draw, but an empty chooser still shows its field
    // and the no-match line.
    if (layout.rows.empty() && !layout.choosing) return;
    const runtime::ui::Theme& t = env.theme;
    c.drop_shadow(layout.box, 10, 18, t.shadow, 6);
    c.fill_rounded_rect(layout.box, 10, t.overlay);
    c.stroke_rounded_rect(layout.box, 10, t.hairline);
    if (layout.choosing) {
        const Rect& f = layout.filter;
        c.fill_rounded_rect(f, 8, t.surface);
        c.stroke_rounded_rect(f, 8, t.accent);
        runtime::ui::Icon::draw(c, runtime::ui::IconId::search, Rect::from_xywh(f.left + 8, f.center().y - 8, 16, 16),
                                t.text_muted);
        const bool empty = layout.filter_text.empty();
        // The placeholder text shows while the filter is empty; the width f.width() − 40 leaves 30
        // on the left for the icon and a little room on the right.
        const std::string shown =
            env.text.elide_to_width(empty ? std::string(layout.labels ? "Label name" : "Filter folders")
                                          : layout.filter_text,
                                    f.width() - 40, 13,
                                    runtime::ui::weight::regular);
        env.text.draw_text(c, shown, {f.left + 30, f.top + 8}, 13, empty ? t.text_faint : t.text);
        if (!empty) {
            // The caret after the text.
            const double cx = f.left + 30 + env.text.measure(shown, 13).width + 1;
            c.fill_rect({cx, f.top + 8, cx + 1.5, f.bottom - 8}, t.text);
        }
        if (layout.rows.empty())
            env.text.draw_text(c, layout.labels ? "Type a label to add" : "No matching folders",
                               {layout.box.left + 18, layout.filter.bottom + 9}, 13, t.text_muted);
    }
    for (std::size_t i = 0; i < layout.rows.size(); ++i) {
        const Rect& r = layout.row_rects[i];
        const state::MenuRow& row = layout.rows[i];
        // The highlight is matched by index alone.
        if (i == highlight) c.fill_rounded_rect(r, 6, t.raised);
        // Delete rows take the danger colour; every other kind uses the normal text colour.
        const runtime::ui::Color col = row.kind == state::MessageActionKind::Delete ? t.danger : t.text;
        env.text.draw_text(c, row.label, {r.left + 12, r.top + 7}, 13, col);
        if (!row.shortcut.empty()) {
            const double w = env.text.measure(row.shortcut, 12).width;
            // The shortcut is right-aligned 12 in from the row's right edge, measured at its own
            // 12-point size.
            env.text.draw_text(c, row.shortcut, {r.right - 12 - w, r.top + 8}, 12, t.text_faint);
        }
    }
}

AccessNode context_menu_access(const ContextMenuLayout& layout, std::size_t highlight) {
    // Three variants: the label chooser, the folder chooser, and the plain action menu. labels
    // only has an effect while choosing.
    AccessNode menu = layout.choosing && layout.labels
                          ? AccessNode(Role::menu, "Add label")
                                .with_description("Type a label, Up and Down Arrow to choose one, Enter to add it, "
                                                  "or Escape to close.")
                                .with_bounds(bounds_of(layout.box))
                      : layout.choosing
                          ? AccessNode(Role::menu, "Move to")
                                .with_description("Type to filter the folders, Up and Down Arrow to choose one, "
                                                  "Enter to move the conversation there, or Escape to close.")
                                .with_bounds(bounds_of(layout.box))
                          : AccessNode(Role::menu, "Message actions")
                                .with_description("Use Up and Down Arrow to choose an action, Enter to activate, or "
                                                  "Escape to close.")
                                .with_bounds(bounds_of(layout.box));
    if (layout.choosing) {
        // layout.message is dereferenced here and in the row loop; context_menu_layout sets it
        // before it fills rows or sets choosing, so an empty layout never reaches either.
        menu.children.push_back(AccessNode(Role::text_field, layout.labels ? "Label name" : "Filter folders")
                                    .with_identifier("mail.context:" + layout.message->text() + ":filter")
                                    .with_value(layout.filter_text)
                                    .with_bounds(bounds_of(layout.filter)));
    }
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

bool activate_menu_row(state::MailState& s, const ContextMenuLayout& layout, std::size_t row) {
    if (row >= layout.rows.size() || !layout.message) return false;
    const state::MessageId id = *layout.message;
    if (layout.choosing && layout.labels) {
        // The overlay is reset whether or not add_label succeeds, so the menu always closes; the
        // success status appears only when the label was added.
        const std::string label = layout.rows[row].argument;
        s.overlay = state::Overlay{};
        s.changed = true;
        if (s.add_label(id, label)) s.set_status("Added the label \u201c" + label + "\u201d", state::StatusTone::success);
        return true;
    }
    if (layout.choosing) {
        // Chooser rows index targets directly because context_menu_layout builds the two lists in
        // step.
        const state::MoveTarget target = layout.targets[row];
        s.overlay = state::Overlay{};
        s.changed = true;
        state::move_conversation_to(s, id, target.folder, target.name);
        return true;
    }
    // Only action rows reach this point; RemoveLabel is handled here, and every other kind goes to
    // perform_message_action.
    const state::MessageActionKind kind = layout.rows[row].kind;
    if (kind == state::MessageActionKind::RemoveLabel) {
        const std::string label = layout.rows[row].argument;
        s.overlay = state::Overlay{};
        s.changed = true;
        if (s.remove_label(id, label))
            s.set_status("Removed the label \u201c" + label + "\u201d", state::StatusTone::success);
        return true;
    }
    // "Move to…" and "Add label…" turn the menu into their chooser where it
    // stands.
    if (kind != state::MessageActionKind::MoveTo && kind != state::MessageActionKind::AddLabel)
        s.overlay = state::Overlay{};
    s.changed = true;
    state::perform_message_action(s, kind, id);
    return true;
}

}  // namespace mail::pane
